/*
 * Decodes percent-encoded text into bytes with Boost.URL and requires the result to be UTF-8; text
 * without any "%" skips decoding and is only checked for UTF-8.
 */
#include "features/api_server/application/http/percent_decoding.h"

#include "core/errors/errors.h"
#include "core/text/utf8.h"

#include <boost/url/pct_string_view.hpp>

namespace orvane::api {

std::string percentDecode(std::string_view text) {
    if (text.find('%') == std::string_view::npos) {
        if (!core::isValidUtf8(text)) {
            throw core::ArgumentError("Invalid UTF-8 in percent-encoded text");
        }
        return std::string(text);
    }
    // make_pct_string_view refuses a "%" not followed by two hexadecimal digits, such as "a%2" or
    // "%zz", and that refusal becomes the ArgumentError below.
    auto checked = boost::urls::make_pct_string_view(text);
    if (!checked) {
        throw core::ArgumentError("Illegal percent encoding in URI");
    }
    std::string decoded = checked->decode();
    if (!core::isValidUtf8(decoded)) {
        throw core::ArgumentError("Invalid UTF-8 in percent-encoded text");
    }
    return decoded;
}

} // namespace orvane::api
