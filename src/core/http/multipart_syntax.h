#pragma once
// The character classes and header-line shapes of multipart bodies (RFC 9110 tokens, blanks, field
// and continuation lines), shared by the whole-body reader and the streaming parser so that both
// accept the same lines.
#include <array>
#include <string_view>

namespace orvane::http::multipart_syntax {

inline constexpr std::string_view kCrlf = "\r\n";

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// RFC 9110 tchar, as a table: header names are checked on every line of every part.
inline constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) {
        table[c] = true;
    }
    for (int c = 'a'; c <= 'z'; ++c) {
        table[c] = true;
        table[c - 'a' + 'A'] = true;
    }
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

inline bool isTokenChar(char c) {
    return kTokenChars[static_cast<unsigned char>(c)];
}

// A line that continues the previous header field: it starts with a blank.
inline bool isContinuationLine(std::string_view line) {
    return !line.empty() && isBlank(line.front());
}

// "name:" followed by anything, with a token as name.
inline bool isFieldLine(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && isTokenChar(line[i])) {
        ++i;
    }
    return i > 0 && i < line.size() && line[i] == ':';
}

} // namespace orvane::http::multipart_syntax
