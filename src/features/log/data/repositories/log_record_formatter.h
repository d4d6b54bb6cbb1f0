#pragma once
// Turns one log call into its boxed record: a top border, the error's text (records with an error),
// a few call-stack frames, the time, the message and a bottom border, 100 characters wide, with no
// colours and no level names.
#include "core/errors/stack_trace.h"
#include "core/time/date_time.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvane::log {

enum class LogLevel { info, warning, fatal };

// One log call, as the facade captured it.
struct LogEvent {
    LogLevel level = LogLevel::info;
    std::string message;
    // The error's text form; present for records with an error.
    std::optional<std::string> errorText;
    // The frames to show, innermost first; frames of the logging pipeline itself are skipped.
    core::StackTrace stackTrace;
    core::TimePoint time;
};

class LogRecordFormatter {
public:
    struct Settings {
        // Frames shown for a record without an error, and with one.
        std::size_t methodCount = 1;
        std::size_t errorMethodCount = 5;
        // Width of the borders, corner included.
        std::size_t lineLength = 100;
    };

    LogRecordFormatter() = default;
    explicit LogRecordFormatter(Settings settings) : settings_(settings) {}

    std::vector<std::string> format(const LogEvent& event) const;

    // Whether a frame's text belongs to the logging pipeline (facade internals, formatter, output,
    // stack capture), which records never show.
    static bool isPipelineFrame(const std::string& frame);
    // Up to `count` frames of `trace` that a record shows, innermost first, each as "#<n>   <frame>"
    // (blank and pipeline frames skipped, the frame's own numbering dropped).
    static std::vector<std::string> numberedFrames(const core::StackTrace& trace, std::size_t count);
    // The lines of `text` (at least one, perhaps empty).
    static std::vector<std::string> splitLines(const std::string& text);

private:
    std::vector<std::string> _frameLines(const core::StackTrace& trace, std::size_t count) const;

    Settings settings_;
};

} // namespace orvane::log
