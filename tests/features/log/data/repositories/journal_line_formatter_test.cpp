/*
 * Tests JournalLineFormatter, which turns a LogEvent into lines for the system journal. As the
 * cases expect, each line starts with a priority tag set by the level (<6> info, <4> warning, <3>
 * fatal), message and error text are split so every line carries the tag, and the error text
 * follows the message after ": ". Only error records list frames, indented by two spaces, with
 * blank frames dropped and their count capped by the constructor argument.
 */
#include "features/log/data/repositories/journal_line_formatter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using orvane::core::StackTrace;
using orvane::log::JournalLineFormatter;
using orvane::log::LogEvent;
using orvane::log::LogLevel;

namespace {

// Leaves the time at its default, since journal lines show none.
LogEvent event(LogLevel level, std::string message, std::optional<std::string> error = std::nullopt,
               std::vector<std::string> frames = {}) {
    LogEvent e;
    e.level = level;
    e.message = std::move(message);
    e.errorText = std::move(error);
    e.stackTrace = StackTrace::fromLines(std::move(frames));
    return e;
}

TEST(JournalLineFormatterTest, EachLineCarriesTheRecordsPriorityAndOnlyErrorsShowFrames) {
    const std::vector<std::string> frames = {"#0   main at main.cpp:3", "   ", "#1   start at crt.cpp:9"};
    struct Case {
        const char* name;
        LogEvent event;
        std::vector<std::string> lines;
    };
    // The frame list holds a blank frame; in the error case it vanishes, and the remaining frames
    // keep their text.
    const Case cases[] = {
        {"information, its frame not shown",
         event(LogLevel::info, "[DEBUG] ApiServerService: Server started", std::nullopt, frames),
         {"<6>[DEBUG] ApiServerService: Server started"}},
        {"warning", event(LogLevel::warning, "Could not keep the time"), {"<4>Could not keep the time"}},
        {"error, with its text and frames",
         event(LogLevel::fatal, "Error in GET raw", "Bad state: gone", frames),
         {"<3>Error in GET raw: Bad state: gone", "<3>  #0   main at main.cpp:3",
          "<3>  #1   start at crt.cpp:9"}},
        {"lines of a message and of an error each carry the priority",
         event(LogLevel::fatal, "first\nsecond", "Exception: a\nb"),
         {"<3>first", "<3>second: Exception: a", "<3>b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A default-constructed formatter shows all the non-blank frames of these cases.
        EXPECT_EQ(JournalLineFormatter().format(c.event), c.lines);
    }
}

TEST(JournalLineFormatterTest, AnErrorShowsAtMostItsNumberOfFrames) {
    // A limit of 1 keeps only frame #0 out of two.
    const auto lines = JournalLineFormatter(1).format(
        event(LogLevel::fatal, "m", "e", {"#0   a at a.cpp:1", "#1   b at b.cpp:2"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"<3>m: e", "<3>  #0   a at a.cpp:1"}));
}

} // namespace
