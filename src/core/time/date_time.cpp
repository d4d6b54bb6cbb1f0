/*
 * Converts between the microsecond TimePoint and epoch milliseconds or file times, and writes and
 * reads local dates. The formatters all go through toLocal, which splits a time into a local
 * std::tm and the microseconds within its second. parseIsoDateTime walks the text with a small
 * Reader cursor and builds a std::tm that the C library turns back into seconds. Every conversion
 * to or from text uses the process's local time zone, unless the parsed text carries its own
 * offset.
 */
#include "core/time/date_time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace orvane::core {

namespace {

// A broken-down local time plus the microseconds within its second, 0 to 999999.
struct LocalParts {
    std::tm tm{};
    long micros = 0;
};

LocalParts toLocal(TimePoint time) {
    auto micros = time.time_since_epoch().count();
    auto seconds = micros / 1'000'000;
    auto rest = micros % 1'000'000;
    // Floor division for times before the epoch: -1 µs gives seconds -1 and rest 999999, not
    // seconds 0 and rest -1, so the std::tm and the fraction both stay in range.
    if (rest < 0) {
        rest += 1'000'000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    LocalParts parts;
    // localtime_r fills the caller's std::tm rather than a shared static one.
    localtime_r(&t, &parts.tm);
    parts.micros = static_cast<long>(rest);
    return parts;
}

} // namespace

TimePoint now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(Clock::now());
}

TimePoint fromMillisecondsSinceEpoch(std::int64_t milliseconds) {
    return TimePoint(std::chrono::microseconds(milliseconds * 1000));
}

std::int64_t millisecondsSinceEpoch(TimePoint time) {
    // floor rounds times before the epoch down: -1 µs gives -1 ms, not 0.
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

TimePoint fromFileTime(std::chrono::file_clock::time_point time) {
    // file_clock::to_sys moves the file time onto the system clock; the cast drops any precision
    // below a microsecond.
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(time));
}

namespace {

// "YYYY-MM-DD<separator>HH:MM:SS.mmm" in local time; the microseconds beyond the milliseconds in `micros`.
std::string formatLocal(TimePoint time, char separator, long* micros = nullptr) {
    auto p = toLocal(time);
    char buffer[64];
    // Only the milliseconds are printed here: 42123 µs prints ".042" and leaves 123 for the
    // caller.
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d%c%02d:%02d:%02d.%03ld", p.tm.tm_year + 1900,
                          p.tm.tm_mon + 1, p.tm.tm_mday, separator, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec,
                          p.micros / 1000);
    if (micros != nullptr) {
        *micros = p.micros % 1000;
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

} // namespace

std::string formatIsoLocal(TimePoint time) {
    long micros = 0;
    std::string out = formatLocal(time, 'T', &micros);
    // The last three digits are added only when they are not zero: 42123 µs gives ".042123", while
    // 42000 µs stays ".042".
    if (micros != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03ld", micros);
        out += digits;
    }
    return out;
}

std::string formatLogTime(TimePoint time) {
    return formatLocal(time, ' ');
}

std::string formatDayMonthYear(TimePoint time) {
    auto p = toLocal(time);
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", p.tm.tm_mday, p.tm.tm_mon + 1,
                          p.tm.tm_year + 1900);
    return std::string(buffer, static_cast<std::size_t>(n));
}

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return pos_ >= text_.size(); }
    // Gives NUL past the end, so callers can test the next character without checking done()
    // first.
    char peek() const { return done() ? '\0' : text_[pos_]; }
    bool accept(char c) {
        if (peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Exactly `count` digits.
    std::optional<int> digits(std::size_t count) {
        // On a short run or a non-digit, nothing is consumed.
        if (pos_ + count > text_.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text_[pos_ + i];
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    std::string_view rest() const { return text_.substr(pos_); }
    // Public so that the parser can step over fraction digits and an offset sign itself.
    std::size_t pos_ = 0;

private:
    std::string_view text_;
};

} // namespace

std::optional<TimePoint> parseIsoDateTime(std::string_view text) {
    Reader r(text);
    auto year = r.digits(4);
    if (!year || !r.accept('-')) {
        return std::nullopt;
    }
    auto month = r.digits(2);
    if (!month || !r.accept('-')) {
        return std::nullopt;
    }
    auto day = r.digits(2);
    if (!day) {
        return std::nullopt;
    }
    int hour = 0, minute = 0, second = 0;
    long micros = 0;
    std::optional<long> offsetSeconds;
    if (!r.done()) {
        if (!r.accept('T') && !r.accept(' ')) {
            return std::nullopt;
        }
        auto h = r.digits(2);
        if (!h) {
            return std::nullopt;
        }
        hour = *h;
        // The colon is optional: "1305" reads like "13:05".
        r.accept(':');
        auto m = r.digits(2);
        if (!m) {
            return std::nullopt;
        }
        minute = *m;
        // Seconds are optional; a digit right after the minutes also starts them, as in "130509".
        if (r.accept(':') || std::isdigit(static_cast<unsigned char>(r.peek()))) {
            auto s = r.digits(2);
            if (!s) {
                return std::nullopt;
            }
            second = *s;
            if (r.accept('.') || r.accept(',')) {
                // Each fraction digit is weighted from 100000 µs down: ".042" gives 0 + 4*10000 +
                // 2*1000 = 42000 µs; digits past the sixth are read but dropped.
                long scale = 100000;
                int count = 0;
                while (std::isdigit(static_cast<unsigned char>(r.peek()))) {
                    if (count < 6) {
                        micros += (r.peek() - '0') * scale;
                        scale /= 10;
                    }
                    ++count;
                    ++r.pos_;
                }
                if (count == 0) {
                    return std::nullopt;
                }
            }
        }
        if (r.accept('Z') || r.accept('z')) {
            offsetSeconds = 0;
        } else if (r.peek() == '+' || r.peek() == '-') {
            int sign = r.peek() == '-' ? -1 : 1;
            ++r.pos_;
            auto oh = r.digits(2);
            if (!oh) {
                return std::nullopt;
            }
            int om = 0;
            // Offset minutes are optional: "+02" means two hours.
            if (!r.done()) {
                r.accept(':');
                auto m2 = r.digits(2);
                if (!m2) {
                    return std::nullopt;
                }
                om = *m2;
            }
            // "-05:30" gives -(5*3600 + 30*60) = -19800 seconds.
            offsetSeconds = sign * (*oh * 3600L + om * 60L);
        }
        if (!r.done()) {
            return std::nullopt;
        }
    }
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || hour > 24 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide from the zone's rules whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    std::time_t t;
    if (offsetSeconds) {
        // timegm reads the fields as UTC; subtracting the offset turns the written wall time into
        // UTC: 13:00 at +02:00 gives 11:00 UTC.
        t = timegm(&tm) - *offsetSeconds;
    } else {
        // Without Z or an offset, the text is read as local time, the way formatIsoLocal writes
        // it.
        t = mktime(&tm);
    }
    // The parsed fraction is added back after the whole seconds.
    return TimePoint(std::chrono::microseconds(static_cast<std::int64_t>(t) * 1'000'000 + micros));
}

} // namespace orvane::core
