#include "features/api_server/application/http/percent_decoding.h"

#include "core/errors/errors.h"

#include <boost/url/pct_string_view.hpp>

namespace orvane::api {

std::string percentDecode(std::string_view text) {
    if (text.find('%') == std::string_view::npos) {
        if (!isValidUtf8(text)) {
            throw core::ArgumentError("Invalid UTF-8 in percent-encoded text");
        }
        return std::string(text);
    }
    auto checked = boost::urls::make_pct_string_view(text);
    if (!checked) {
        throw core::ArgumentError("Illegal percent encoding in URI");
    }
    std::string decoded = checked->decode();
    if (!isValidUtf8(decoded)) {
        throw core::ArgumentError("Invalid UTF-8 in percent-encoded text");
    }
    return decoded;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace orvane::api
