#pragma once
// Dates in HTTP header fields, in the one form servers send (IMF-fixdate: "Sun, 06 Nov 1994 08:49:37
// GMT"). Older forms a client might send (RFC 850, asctime) are not read: a validator that cannot be
// read is ignored, which at worst sends the file again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::http {

// `secondsSinceEpoch` (UTC) as an IMF-fixdate.
std::string formatHttpDate(std::int64_t secondsSinceEpoch);

// The seconds since the epoch an IMF-fixdate names; nothing for any other text.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

} // namespace orvane::http
