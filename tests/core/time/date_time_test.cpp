/*
 * Tests the date and time helpers in a fixed local zone. They format an instant as ISO local time,
 * log time and day-month-year. They parse ISO text with optional seconds, fractions and offsets
 * back into an instant, check the round trip between the two, and convert to and from
 * milliseconds. The fixture swaps the TZ variable for each test and calls tzset so the C library
 * rereads it, then restores or unsets it afterwards. Expected instants are built from UTC fields
 * with timegm, so they do not depend on the zone being tested.
 */
#include "core/time/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace orvane::core;

namespace {

// Local time is Paris (UTC+1 in winter, +2 in summer), so that local and universal times differ.
class DateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // saved_ stays empty when TZ was not set, so TearDown unsets it rather than leaving an
        // empty zone name behind.
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
        }
        setenv("TZ", "Europe/Paris", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // The instant of a UTC date and time, with microseconds.
    static TimePoint utc(int year, int month, int day, int hour, int minute, int second, long micros = 0) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        // timegm gives whole UTC seconds since 1970. Multiplying by 1,000,000 and adding micros
        // gives the microsecond count TimePoint is built from. For example, 00:00:01 on 1 January
        // 1970 with 5 micros gives 1,000,005.
        return TimePoint(
            std::chrono::microseconds(static_cast<std::int64_t>(timegm(&tm)) * 1'000'000 + micros));
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(DateTimeTest, FormatsInLocalTime) {
    const auto winter = utc(2025, 12, 14, 12, 5, 9, 42'000);
    // 12:05:09 UTC in December is 13:05:09 at UTC+1. 42,000 micros is exactly 42 ms, so the
    // fraction is written with three digits only.
    EXPECT_EQ(formatIsoLocal(winter), "2025-12-14T13:05:09.042");
    EXPECT_EQ(formatLogTime(winter), "2025-12-14 13:05:09.042");
    EXPECT_EQ(formatDayMonthYear(winter), "14-12-2025");
    // Three more digits only when there are microseconds beyond the milliseconds.
    EXPECT_EQ(formatIsoLocal(utc(2025, 12, 14, 12, 5, 9, 42'123)), "2025-12-14T13:05:09.042123");
    EXPECT_EQ(formatIsoLocal(utc(2025, 7, 1, 22, 30, 0)), "2025-07-02T00:30:00.000")
        << "summer time, next day";
    // Before 1970 the microseconds still count forwards from the second.
    EXPECT_EQ(formatIsoLocal(TimePoint(std::chrono::microseconds(-1))), "1970-01-01T00:59:59.999999");
}

TEST_F(DateTimeTest, ReadsIsoDatesAndTimes) {
    // Text without Z or an offset is read in local time: UTC+1 in December, UTC+2 in July. A bare
    // date is local midnight, 23:00 UTC the day before. An offset is subtracted, so 15:05 at
    // +03:00 and 10:35 at -01:30 are both 12:05 UTC. A comma also starts a fraction, and digits
    // past the sixth are dropped, so 123456789 gives 123,456 micros. A one-digit offset or
    // trailing text makes the whole parse fail.
    const struct {
        const char* text;
        std::optional<TimePoint> expected;
    } cases[] = {
        {"2025-12-14", utc(2025, 12, 13, 23, 0, 0)},
        {"2025-12-14T13:05", utc(2025, 12, 14, 12, 5, 0)},
        {"2025-12-14 13:05:09", utc(2025, 12, 14, 12, 5, 9)},
        {"2025-12-14T130509", utc(2025, 12, 14, 12, 5, 9)},
        {"2025-12-14T13:05:09.5", utc(2025, 12, 14, 12, 5, 9, 500'000)},
        {"2025-12-14T13:05:09,123456789", utc(2025, 12, 14, 12, 5, 9, 123'456)},
        {"2025-07-01T13:05:09", utc(2025, 7, 1, 11, 5, 9)},
        {"2025-12-14T12:05:09Z", utc(2025, 12, 14, 12, 5, 9)},
        {"2025-12-14T15:05:09+03:00", utc(2025, 12, 14, 12, 5, 9)},
        {"2025-12-14T10:35:09-0130", utc(2025, 12, 14, 12, 5, 9)},
        {"2025-12-14T14:05:09+02", utc(2025, 12, 14, 12, 5, 9)},
        {"", std::nullopt},
        {"20251214", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-00-10", std::nullopt},
        {"2025-12-32", std::nullopt},
        {"2025-12-14T", std::nullopt},
        {"2025-12-14X13:05", std::nullopt},
        {"2025-12-14T13", std::nullopt},
        {"2025-12-14T25:00", std::nullopt},
        {"2025-12-14T13:60", std::nullopt},
        {"2025-12-14T13:05:60", std::nullopt},
        {"2025-12-14T13:05:09.", std::nullopt},
        {"2025-12-14T13:05:09+1", std::nullopt},
        {"2025-12-14T13:05:09 extra", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIsoDateTime(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST_F(DateTimeTest, WhatIsWrittenReadsBackToTheSameInstant) {
    for (auto time : {utc(2025, 12, 14, 12, 5, 9, 42'000), utc(2025, 12, 14, 12, 5, 9, 42'123),
                      utc(2025, 7, 1, 22, 30, 0), utc(2001, 1, 1, 0, 0, 0, 1)}) {
        // The last instant carries a single microsecond, so formatIsoLocal must write six fraction
        // digits that parse back to the exact same TimePoint.
        EXPECT_EQ(parseIsoDateTime(formatIsoLocal(time)), time) << formatIsoLocal(time);
    }
}

TEST(DateTimeMillisecondsTest, MillisecondsRoundDownAlsoBefore1970) {
    EXPECT_EQ(millisecondsSinceEpoch(fromMillisecondsSinceEpoch(1'700'000'000'123)), 1'700'000'000'123);
    // 1,999 µs gives 1 ms and -1 µs gives -1 ms, so conversion floors towards earlier times
    // instead of truncating towards zero.
    EXPECT_EQ(millisecondsSinceEpoch(TimePoint(std::chrono::microseconds(1'999))), 1);
    EXPECT_EQ(millisecondsSinceEpoch(TimePoint(std::chrono::microseconds(-1))), -1);
}

} // namespace
