#pragma once
// Local dates and times as the API and the log write them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::core {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::microseconds>;

TimePoint now();
TimePoint fromMillisecondsSinceEpoch(std::int64_t milliseconds);
std::int64_t millisecondsSinceEpoch(TimePoint time);
TimePoint fromFileTime(std::chrono::file_clock::time_point time);

// "2025-12-14T13:05:09.042" in local time, with three more digits only when the microseconds are not zero.
std::string formatIsoLocal(TimePoint time);
// "2025-12-14 13:05:09.042" in local time.
std::string formatLogTime(TimePoint time);
// "14-12-2025" in local time.
std::string formatDayMonthYear(TimePoint time);

// A local date and time "YYYY-MM-DD[T| ]HH:MM[:SS[.fraction]][Z|±HH[:MM]]" or a bare date "YYYY-MM-DD".
// Nothing when the text does not read or names no real date.
std::optional<TimePoint> parseIsoDateTime(std::string_view text);

} // namespace orvane::core
