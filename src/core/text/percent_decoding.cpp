/*
 * Percent-decodes text and requires the result to be valid UTF-8: percentDecode throws the fault's
 * message as an ArgumentError, and tryPercentDecode returns nothing, both through one shared
 * decoder.
 */
#include "core/text/percent_decoding.h"

#include "core/errors/errors.h"
#include "core/text/utf8.h"

#include <boost/url/pct_string_view.hpp>

namespace orvane::core {

namespace {

// Decodes `text` into `out`; the message of the fault when it is not valid encoding, else null.
const char* decodeInto(std::string_view text, std::string& out) {
    constexpr const char* notUtf8 = "Invalid UTF-8 in percent-encoded text";
    // Text with no escapes skips parsing and is copied once it is known to be UTF-8.
    if (text.find('%') == std::string_view::npos) {
        if (!isValidUtf8(text)) {
            return notUtf8;
        }
        out.assign(text);
        return nullptr;
    }
    auto checked = boost::urls::make_pct_string_view(text);
    // A malformed escape such as "%4" or "%zz" fails here before any decoding.
    if (!checked) {
        return "Illegal percent encoding in URI";
    }
    out = checked->decode();
    // Escapes can yield any bytes, so "%FF" decodes yet fails this check.
    return isValidUtf8(out) ? nullptr : notUtf8;
}

} // namespace

std::string percentDecode(std::string_view text) {
    std::string decoded;
    if (const char* fault = decodeInto(text, decoded)) {
        throw ArgumentError(fault);
    }
    return decoded;
}

std::optional<std::string> tryPercentDecode(std::string_view text) {
    std::string decoded;
    // The message is dropped; only success matters here.
    if (decodeInto(text, decoded)) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace orvane::core
