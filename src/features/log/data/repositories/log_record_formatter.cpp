/*
 * Builds the boxed record for one event, along with helpers the journal formatter shares.
 * splitLines cuts text at line feeds, numberedFrames filters and renumbers stack frames, and
 * format stacks the borders, error text, frames, time and message. Every inner line is prefixed
 * with the vertical bar.
 */
#include "features/log/data/repositories/log_record_formatter.h"

#include "core/text/ascii.h"

#include <array>
#include <cctype>

namespace orvane::log {

namespace {

constexpr const char* kTopLeftCorner = "┌";
constexpr const char* kMiddleCorner = "├";
constexpr const char* kBottomLeftCorner = "└";
constexpr const char* kSolidLine = "─";
constexpr const char* kDottedLine = "┄";
constexpr const char* kVerticalLine = "│ ";

// The corner counts as one cell of the width, so width 100 gives the corner plus 99 line pieces,
// and width 0 or 1 gives the corner alone.
std::string border(const char* corner, const char* line, std::size_t width) {
    std::string out = corner;
    for (std::size_t i = 1; i < width; ++i) {
        out += line;
    }
    return out;
}

} // namespace

// Splits at line feeds; "a\n" gives "a" and "", so no line of the text is lost.
std::vector<std::string> LogRecordFormatter::splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // Text without a further line feed yields its remainder as the last line, so a text with
        // no line feed at all yields itself as the single line.
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

namespace {

bool isBlank(const std::string& text) {
    return core::trimmed(text, core::kAsciiWhitespace).empty();
}

// A frame's own numbering ("#3      main (...)") is dropped; records number their frames themselves.
std::string withoutOwnNumber(const std::string& frame) {
    std::size_t pos = 0;
    while (pos < frame.size() && std::isspace(static_cast<unsigned char>(frame[pos]))) {
        ++pos;
    }
    // Leading spaces are always dropped. "  #12  foo" gives "foo", while "#x foo" or a lone "#"
    // keeps its "#" because no digit follows it.
    if (pos < frame.size() && frame[pos] == '#') {
        std::size_t digits = pos + 1;
        while (digits < frame.size() && std::isdigit(static_cast<unsigned char>(frame[digits]))) {
            ++digits;
        }
        if (digits > pos + 1) {
            pos = digits;
            while (pos < frame.size() && std::isspace(static_cast<unsigned char>(frame[pos]))) {
                ++pos;
            }
            return frame.substr(pos);
        }
    }
    return frame.substr(pos);
}

} // namespace

bool LogRecordFormatter::isPipelineFrame(const std::string& frame) {
    // Markers are matched as substrings anywhere in the frame text, so any frame whose symbol
    // contains one of these names is hidden.
    static constexpr std::array<const char*, 5> kPipeline = {
        "orvane::log::LogRepositoryImpl::_", "orvane::log::LogRecordFormatter",
        "orvane::log::CustomAdvancedFileOutput", "orvane::core::StackTrace::current", "boost::stacktrace::"};
    for (const char* marker : kPipeline) {
        if (frame.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> LogRecordFormatter::numberedFrames(const core::StackTrace& trace,
                                                            std::size_t count) {
    std::vector<std::string> lines;
    if (count == 0) {
        return lines;
    }
    // The visitor returns whether to keep walking: skipped frames continue the walk, and it stops
    // once count frames are kept. Each number is the count kept so far, so numbering starts at #0
    // with no gaps where frames were skipped.
    trace.visitFrames([&](const std::string& frame) {
        if (isBlank(frame) || isPipelineFrame(frame)) {
            return true;
        }
        lines.push_back("#" + std::to_string(lines.size()) + "   " + withoutOwnNumber(frame));
        return lines.size() < count;
    });
    return lines;
}

std::vector<std::string> LogRecordFormatter::_frameLines(const core::StackTrace& trace,
                                                         std::size_t count) const {
    auto lines = numberedFrames(trace, count);
    for (auto& line : lines) {
        line.insert(0, kVerticalLine);
    }
    return lines;
}

std::vector<std::string> LogRecordFormatter::format(const LogEvent& event) const {
    const std::string middle = border(kMiddleCorner, kDottedLine, settings_.lineLength);
    std::vector<std::string> lines;
    lines.push_back(border(kTopLeftCorner, kSolidLine, settings_.lineLength));

    if (event.errorText) {
        for (const auto& line : splitLines(*event.errorText)) {
            lines.push_back(kVerticalLine + line);
        }
        lines.push_back(middle);
    }

    // A record with an error shows errorMethodCount frames (5 by default), otherwise methodCount
    // (1). When none are left to show, neither the frame section nor its dotted border appears.
    const auto frames =
        _frameLines(event.stackTrace, event.errorText ? settings_.errorMethodCount : settings_.methodCount);
    if (!frames.empty()) {
        lines.insert(lines.end(), frames.begin(), frames.end());
        lines.push_back(middle);
    }

    // The time line and the message lines are always separated by a dotted border, whatever
    // sections came before.
    lines.push_back(kVerticalLine + core::formatLogTime(event.time));
    lines.push_back(middle);

    for (const auto& line : splitLines(event.message)) {
        lines.push_back(kVerticalLine + line);
    }
    lines.push_back(border(kBottomLeftCorner, kSolidLine, settings_.lineLength));
    return lines;
}

} // namespace orvane::log
