#pragma once
// Percent-decoding of path segments and of values decoded "once more": each "%" and two hexadecimal
// digits is one byte, the bytes must form UTF-8, "+" stays "+".
#include <string>
#include <string_view>

namespace orvane::api {

// Throws core::ArgumentError for a "%" without two hexadecimal digits or for bytes that are not UTF-8.
std::string percentDecode(std::string_view text);

} // namespace orvane::api
