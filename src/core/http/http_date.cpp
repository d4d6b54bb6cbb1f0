/*
 * Converts between seconds since the epoch and the fixed 29-character HTTP date in UTC. Formatting
 * fills a template in place, and parsing checks each character at its fixed position before timegm
 * turns the fields into seconds.
 */
#include "core/http/http_date.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace orvane::http {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Accepts digits only, with no sign. Every caller passes a fixed width of two or four, so the int
// cannot overflow.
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

std::string formatHttpDate(std::int64_t secondsSinceEpoch) {
    // The format has room for years 0000 to 9999; a file dated beyond them gets the nearest end.
    constexpr std::int64_t first = -62167219200; // 0000-01-01 00:00:00
    constexpr std::int64_t last = 253402300799;  // 9999-12-31 23:59:59
    // Clamping happens before the cast, so gmtime_r only gets times whose year fits in four
    // digits.
    const auto time = static_cast<std::time_t>(std::clamp(secondsSinceEpoch, first, last));
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    // "Sun, 06 Nov 1994 08:49:37 GMT", filled by hand: this runs for every image answered.
    std::string text = "Ddd, 00 Mmm 0000 00:00:00 GMT";
    // Writes `value` from right to left into `width` places, padding with zeros: put(5, 6, 2)
    // writes "06".
    auto put = [&text](std::size_t at, int value, std::size_t width) {
        for (std::size_t i = width; i > 0; --i) {
            text[at + i - 1] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    // The day and month names each replace three placeholder letters, so the text stays 29
    // characters long.
    text.replace(0, 3, kDays[utc.tm_wday]);
    put(5, utc.tm_mday, 2);
    text.replace(8, 3, kMonths[utc.tm_mon]);
    // tm_year counts from 1900, so 94 is written as "1994".
    put(12, utc.tm_year + 1900, 4);
    put(17, utc.tm_hour, 2);
    put(20, utc.tm_min, 2);
    put(23, utc.tm_sec, 2);
    return text;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": every piece has its fixed place.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    // The weekday only has to be one of the seven names; it is not compared with the date itself.
    int weekday = -1;
    for (std::size_t i = 0; i < kDays.size(); ++i) {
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
    // timegm reads the fields as UTC and rewrites them in place in normalised form; the check
    // below relies on that.
    const std::time_t seconds = ::timegm(&utc);
    // timegm rolls 31 Feb over into March: such a date is no date.
    if (utc.tm_mday != *day || utc.tm_mon != month) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds);
}

} // namespace orvane::http
