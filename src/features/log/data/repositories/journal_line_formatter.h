#pragma once
// Turns one log call into the lines systemd's journal reads from a program's standard error: each line
// starts with the record's priority as sd-daemon writes it ("<3>" a record with an error, "<4>" a
// warning, "<6>" information), so that `journalctl -p err` finds the errors. No borders and no time
// (the journal keeps its own); call-stack frames only for a record with an error.
#include "features/log/data/repositories/log_record_formatter.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::log {

class JournalLineFormatter {
public:
    // `errorFrames`: the frames shown under a record with an error.
    explicit JournalLineFormatter(std::size_t errorFrames = 5) : errorFrames_(errorFrames) {}

    // One line for a one-line message (its error's text after ": "), then the frames of an error.
    std::vector<std::string> format(const LogEvent& event) const;

    static int priorityOf(const LogEvent& event);

private:
    std::size_t errorFrames_;
};

} // namespace orvane::log
