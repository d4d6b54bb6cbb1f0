/*
 * Tests LogRecordFormatter's boxed layout: a top border, an error block for records with error
 * text, a frame block, the timestamp, then the message lines, with blocks split by a dotted middle
 * border and each content line prefixed by "│ ". Frames are renumbered from #0 after blank frames
 * and the logging pipeline's own frames are skipped; one frame is kept without an error and up to
 * five with one. The fixture pins TZ to UTC so the rendered time matches the expected text on any
 * machine.
 */
#include "features/log/data/repositories/log_record_formatter.h"

#include "core/time/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using orvane::core::StackTrace;
using orvane::log::LogEvent;
using orvane::log::LogLevel;
using orvane::log::LogRecordFormatter;

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// One corner plus 99 line characters makes 100 characters.
const std::string kTop = "┌" + repeat("─", 99);
const std::string kMiddle = "├" + repeat("┄", 99);
const std::string kBottom = "└" + repeat("─", 99);

class LogRecordFormatterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // tzset makes the C library read the new TZ before the formatter renders the time.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // 2025-12-14 13:05:09.042 UTC
    orvane::core::TimePoint time = orvane::core::fromMillisecondsSinceEpoch(1765717509042);
    LogRecordFormatter formatter;
};

TEST_F(LogRecordFormatterTest, BordersAre100CharactersWide) {
    // Counted in characters, not bytes: each box character is 3 bytes of UTF-8.
    EXPECT_EQ(kTop.size(), 3u * 100);
    // With no error and one frame, the record is top, frame, middle, time, middle, message,
    // bottom.
    LogEvent event{LogLevel::info, "m", std::nullopt, StackTrace::fromLines({"f"}), time};
    auto lines = formatter.format(event);
    EXPECT_EQ(lines.front(), kTop);
    EXPECT_EQ(lines.back(), kBottom);
}

TEST_F(LogRecordFormatterTest, RecordWithoutErrorShowsOneFrameTheTimeAndEachMessageLine) {
    LogEvent event{
        LogLevel::warning, "first\nsecond", std::nullopt,
        StackTrace::fromLines({"#0      LogRepositoryImpl.logWarning (log.dart:10:5)", "#1      caller"}),
        time};
    // The input frame "#0      ..." comes out as "#0   ...": its own number and spacing are
    // replaced, and only the first of two frames is kept.
    const std::vector<std::string> expected = {
        kTop,       "│ #0   LogRepositoryImpl.logWarning (log.dart:10:5)",
        kMiddle,    "│ 2025-12-14 13:05:09.042",
        kMiddle,    "│ first",
        "│ second", kBottom};
    EXPECT_EQ(formatter.format(event), expected);
}

TEST_F(LogRecordFormatterTest, RecordWithErrorShowsTheErrorLinesAndAtMostFiveFrames) {
    std::vector<std::string> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back("frame" + std::to_string(i) + " at file.cpp:" + std::to_string(i));
    }
    LogEvent event{LogLevel::fatal, "[DEBUG] MediaRepositoryImpl: Error in uploadMedia",
                   std::string("Bad state: first\nsecond"), StackTrace::fromLines(frames), time};
    // Eight frames are given, and only #0 to #4 appear; the error block comes before the frames
    // and the message comes last.
    const std::vector<std::string> expected = {kTop,
                                               "│ Bad state: first",
                                               "│ second",
                                               kMiddle,
                                               "│ #0   frame0 at file.cpp:0",
                                               "│ #1   frame1 at file.cpp:1",
                                               "│ #2   frame2 at file.cpp:2",
                                               "│ #3   frame3 at file.cpp:3",
                                               "│ #4   frame4 at file.cpp:4",
                                               kMiddle,
                                               "│ 2025-12-14 13:05:09.042",
                                               kMiddle,
                                               "│ [DEBUG] MediaRepositoryImpl: Error in uploadMedia",
                                               kBottom};
    EXPECT_EQ(formatter.format(event), expected);
}

TEST_F(LogRecordFormatterTest, PipelineFramesAndBlankFramesAreSkippedBeforeCounting) {
    LogEvent event{
        LogLevel::info, "m", std::nullopt,
        StackTrace::fromLines(
            {"orvane::log::LogRepositoryImpl::_log(...) at log_repository_impl.cpp:80", "  ",
             "orvane::log::LogRepositoryImpl::logInfo(...) at log_repository_impl.cpp:70", "caller()"}),
        time};
    // The _log frame and the blank frame are dropped before numbering, so logInfo becomes #0 and
    // the record has 7 lines.
    auto lines = formatter.format(event);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "│ #0   orvane::log::LogRepositoryImpl::logInfo(...) at log_repository_impl.cpp:70");
}

TEST_F(LogRecordFormatterTest, WithoutAnyFrameTheFrameBlockAndItsBorderAreLeftOut) {
    // Even an empty message keeps its block, rendered as "│ " with nothing after it.
    LogEvent event{LogLevel::fatal, "", std::string("Exception: x"), StackTrace{}, time};
    const std::vector<std::string> expected = {
        kTop, "│ Exception: x", kMiddle, "│ 2025-12-14 13:05:09.042", kMiddle, "│ ", kBottom};
    EXPECT_EQ(formatter.format(event), expected);
}

} // namespace
