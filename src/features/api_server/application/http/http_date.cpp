/*
 * Formats and parses the fixed-width HTTP date form in UTC, using `gmtime_r` and `timegm`. Parsing
 * accepts only that one 29-character form and returns seconds since the epoch, or nothing.
 */
#include "features/api_server/application/http/http_date.h"

#include <array>
#include <ctime>

namespace orvane::api {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Accepts only the digits 0–9, with no sign or space. Callers always pass fixed-width slices of 2
// or 4 characters.
std::optional<int> digits(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// For example, 0 gives "Thu, 01 Jan 1970 00:00:00 GMT", and 784111777 gives "Sun, 06 Nov 1994
// 08:49:37 GMT".
std::string formatHttpDate(std::int64_t secondsSinceEpoch) {
    const auto time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday].data(),
                  utc.tm_mday, kMonths[utc.tm_mon].data(), utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": every piece has its fixed place.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    int weekday = -1;
    for (std::size_t i = 0; i < kDays.size(); ++i) {
        // The weekday must be a known name, but it is never checked against the date, so "Mon, 06
        // Nov 1994 ..." is accepted as well.
        weekday = kDays[i] == text.substr(0, 3) ? static_cast<int>(i) : weekday;
    }
    int month = -1;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        month = kMonths[i] == text.substr(8, 3) ? static_cast<int>(i) : month;
    }
    auto day = digits(text.substr(5, 2));
    auto year = digits(text.substr(12, 4));
    auto hour = digits(text.substr(17, 2));
    auto minute = digits(text.substr(20, 2));
    auto second = digits(text.substr(23, 2));
    // Only coarse ranges are checked here: day 1–31 whatever the month, and second up to 60. A day
    // that does not exist in its month is caught after `timegm`.
    if (weekday < 0 || month < 0 || !day || !year || !hour || !minute || !second || *day < 1 || *day > 31 ||
        *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::tm utc{};
    utc.tm_year = *year - 1900;
    utc.tm_mon = month;
    utc.tm_mday = *day;
    utc.tm_hour = *hour;
    utc.tm_min = *minute;
    utc.tm_sec = *second;
    const std::time_t seconds = ::timegm(&utc);
    // timegm rolls 31 Feb over into March: such a date is no date.
    if (utc.tm_mday != *day || utc.tm_mon != month) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds);
}

} // namespace orvane::api
