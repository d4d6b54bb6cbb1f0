/*
 * Letter case, byte range and blank trimming for ASCII only; each bytewise function applies the
 * one-character forms and leaves bytes 0x80 and above alone, so UTF-8 text passes through
 * unchanged.
 */
#include "core/text/ascii.h"

#include <algorithm>

namespace orvane::core {

char toLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toLowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return toLowerAscii(c); });
    return lower;
}

char toUpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string toUpperAscii(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return toUpperAscii(c); });
    return upper;
}

bool hasNonAscii(std::string_view text) {
    // The cast matters where char is signed, since those bytes would otherwise read as negative.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Comparing sizes first keeps std::equal from reading past the end of `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return toLowerAscii(x) == toLowerAscii(y);
           });
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    // Empty text, or text made only of blanks, gives an empty view.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    // With "  ab \t", first is 2 and last is 3, so the view is "ab".
    return text.substr(first, last - first + 1);
}

} // namespace orvane::core
