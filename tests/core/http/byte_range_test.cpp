/*
 * Drives ByteRange::of with Range header values and a file size, then checks the kind it chooses
 * and, for partial answers, the first byte and length. The cases fall into three groups. A single
 * satisfiable range gives a partial answer, a range that cannot be met is unsatisfiable, and
 * anything malformed or multi-range falls back to the whole file.
 */
#include "core/http/byte_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using orvane::http::ByteRange;
using Kind = ByteRange::Kind;

struct Case {
    const char* label;
    std::optional<std::string> header;
    std::uint64_t size;
    Kind kind;
    // These stay at zero for cases that are not partial, since the loop compares them only for
    // partial ones.
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

TEST(ByteRangeTest, ReadsOneRangeAndAnswersTheWholeFileForAnythingElse) {
    // As a worked example, "bytes=900-5000" on 1000 bytes keeps 900 as the first byte and cuts the
    // length to 1000 - 900 = 100. The suffix "-10" counts back from the end, giving 990 and 10. A
    // start at or past the size is unsatisfiable, while an end before the start is malformed and
    // gives the whole file.
    const Case cases[] = {
        {"no header", std::nullopt, 1000, Kind::whole},
        {"first bytes", "bytes=0-99", 1000, Kind::partial, 0, 100},
        {"middle", "bytes=500-501", 1000, Kind::partial, 500, 2},
        {"one byte", "bytes=7-7", 1000, Kind::partial, 7, 1},
        {"last byte by position", "bytes=999-999", 1000, Kind::partial, 999, 1},
        {"end past the file is cut", "bytes=900-5000", 1000, Kind::partial, 900, 100},
        {"open ended", "bytes=990-", 1000, Kind::partial, 990, 10},
        {"open ended from 0", "bytes=0-", 1000, Kind::partial, 0, 1000},
        {"suffix", "bytes=-10", 1000, Kind::partial, 990, 10},
        {"suffix longer than the file", "bytes=-5000", 1000, Kind::partial, 0, 1000},
        {"unit in capitals, spaces", "  Bytes= 10 - 19 ", 1000, Kind::partial, 10, 10},
        {"huge end saturates", "bytes=1-99999999999999999999999", 1000, Kind::partial, 1, 999},

        {"starts at the end", "bytes=1000-", 1000, Kind::unsatisfiable},
        {"starts beyond the end", "bytes=2000-2100", 1000, Kind::unsatisfiable},
        {"huge start", "bytes=99999999999999999999999-", 1000, Kind::unsatisfiable},
        {"empty suffix", "bytes=-0", 1000, Kind::unsatisfiable},
        {"empty file", "bytes=0-10", 0, Kind::unsatisfiable},
        {"suffix of an empty file", "bytes=-10", 0, Kind::unsatisfiable},

        {"several ranges", "bytes=0-1,5-6", 1000, Kind::whole},
        {"other unit", "items=0-1", 1000, Kind::whole},
        {"no dash", "bytes=5", 1000, Kind::whole},
        {"end before start", "bytes=9-1", 1000, Kind::whole},
        {"letters", "bytes=a-b", 1000, Kind::whole},
        {"negative start", "bytes=--5", 1000, Kind::whole},
        {"nothing after unit", "bytes=", 1000, Kind::whole},
        {"only a dash", "bytes=-", 1000, Kind::whole},
        {"no unit", "0-10", 1000, Kind::whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto range = ByteRange::of(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind);
        if (c.kind == Kind::partial) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.length, c.length);
        }
    }
}

} // namespace
