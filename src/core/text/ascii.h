#pragma once
// ASCII text of protocols and files (HTTP methods and header names, media-type parameters, desktop
// entries, EXIF makers): letter case and blanks of ASCII only, whatever the locale.
#include <string>
#include <string_view>

namespace orvane::core {

inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

char toLowerAscii(char c);
std::string toLowerAscii(std::string_view text);
char toUpperAscii(char c);
std::string toUpperAscii(std::string_view text);
// Whether any byte of `text` lies outside ASCII (0x80 and above).
bool hasNonAscii(std::string_view text);
// Same length and same letters, upper or lower case alike.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// `text` without the leading and trailing characters found in `blanks` (space and tab unless told).
std::string_view trimmed(std::string_view text, std::string_view blanks = " \t");

} // namespace orvane::core
