#pragma once
// UTF-8 validity: telling well-formed UTF-8 text from other bytes, and making any bytes into UTF-8
// text the way browsers decode them (each maximal ill-formed subpart becomes one U+FFFD), so that
// names read from disk or sent by clients can always be written into JSON and WebSocket text.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::core {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates (U+D800 to U+DFFF), nothing
// past U+10FFFF, no truncated sequence. NUL is a valid character.
bool isValidUtf8(std::string_view text);

// The length of the longest prefix of `text` that is well-formed UTF-8 (text.size() when all of it is).
std::size_t validUtf8PrefixLength(std::string_view text);

// `text` with each maximal subpart of an ill-formed sequence replaced by U+FFFD (the practice of the
// Unicode standard, chapter 3, and of the WHATWG decoder); well-formed text comes back unchanged.
std::string toValidUtf8(std::string_view text);

// Appends toValidUtf8(text) to `out` without a temporary string.
void appendValidUtf8(std::string& out, std::string_view text);

// The longest prefix of well-formed `text` that has at most `maxBytes` bytes and ends at a character
// boundary (a character is never cut in two).
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

} // namespace orvane::core
