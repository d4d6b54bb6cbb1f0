/*
 * Checks the IMF-fixdate formatter and parser: round trips of whole seconds, clamping of
 * out-of-range times, and refusal of every other date form.
 */
#include "core/http/http_date.h"

#include <gtest/gtest.h>

namespace {

using orvane::http::formatHttpDate;
using orvane::http::parseHttpDate;

TEST(HttpDateTest, WritesAndReadsImfFixdates) {
    EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    // Each value must come back unchanged after formatting and then parsing, the leap day
    // included.
    for (std::int64_t seconds : {0ll, 951782400ll /* 29 Feb 2000 */, 1700000000ll, 4102444799ll}) {
        EXPECT_EQ(parseHttpDate(formatHttpDate(seconds)), seconds) << formatHttpDate(seconds);
    }
    // A file dated beyond what the format can hold gets the nearest date it can.
    EXPECT_EQ(formatHttpDate(1'000'000'000'000), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(-100'000'000'000), "Sat, 01 Jan 0000 00:00:00 GMT");
}

// Near misses are refused as a whole: the obsolete forms, another zone name, a one-digit day, a
// trailing space, unknown day or month names, an impossible day or hour, a non-digit year and a
// wrong separator.
TEST(HttpDateTest, AnythingButAnImfFixdateIsNoDate) {
    for (const char* text : {
             "",
             "Sunday, 06-Nov-94 08:49:37 GMT", // RFC 850
             "Sun Nov  6 08:49:37 1994",       // asctime
             "Sun, 06 Nov 1994 08:49:37 UTC",
             "Sun, 6 Nov 1994 08:49:37 GMT",
             "Sun, 06 Nov 1994 08:49:37 GMT ",
             "Xyz, 06 Nov 1994 08:49:37 GMT",
             "Sun, 06 Foo 1994 08:49:37 GMT",
             "Sun, 31 Feb 1994 08:49:37 GMT",
             "Sun, 06 Nov 1994 24:49:37 GMT",
             "Sun, 06 Nov 19x4 08:49:37 GMT",
             "Sun; 06 Nov 1994 08:49:37 GMT",
         }) {
        EXPECT_EQ(parseHttpDate(text), std::nullopt) << text;
    }
}

} // namespace
