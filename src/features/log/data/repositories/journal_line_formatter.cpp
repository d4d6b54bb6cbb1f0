/*
 * Builds journal lines for one event: the priority from priorityOf is put in front of every
 * message, error and frame line, so each journal entry keeps its level.
 */
#include "features/log/data/repositories/journal_line_formatter.h"

namespace orvane::log {

int JournalLineFormatter::priorityOf(const LogEvent& event) {
    // An error text outranks the level, so a warning that carries an error still gets 3.
    if (event.errorText || event.level == LogLevel::fatal) {
        return 3;
    }
    return event.level == LogLevel::warning ? 4 : 6;
}

std::vector<std::string> JournalLineFormatter::format(const LogEvent& event) const {
    const std::string prefix = "<" + std::to_string(priorityOf(event)) + ">";
    // The journal makes an entry of every line: each one carries the priority.
    std::vector<std::string> text = LogRecordFormatter::splitLines(event.message);
    if (event.errorText) {
        const auto error = LogRecordFormatter::splitLines(*event.errorText);
        // splitLines always returns at least one line, so back() and front() exist; message "a\nb"
        // with error "x\ny" gives "a", "b: x", "y".
        text.back() += ": " + error.front();
        text.insert(text.end(), error.begin() + 1, error.end());
        for (const auto& frame : LogRecordFormatter::numberedFrames(event.stackTrace, errorFrames_)) {
            text.push_back("  " + frame);
        }
    }
    for (auto& line : text) {
        line.insert(0, prefix);
    }
    return text;
}

} // namespace orvane::log
