#pragma once
// Percent-decoding of path segments, media ids and values decoded "once more": each "%" and two
// hexadecimal digits is one byte (Boost.URL's rule; "%00" gives NUL, which the callers' name checks
// refuse), "+" stays "+", and the decoded bytes must form UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::core {

// Throws core::ArgumentError for a "%" without two hexadecimal digits or for bytes that are not UTF-8.
std::string percentDecode(std::string_view text);

// The same decoding for callers that keep text that is not valid encoding as it came: nothing where
// percentDecode throws.
std::optional<std::string> tryPercentDecode(std::string_view text);

} // namespace orvane::core
