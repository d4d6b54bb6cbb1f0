/*
 * Captures raw frame addresses, which is cheap, and resolves them to names and source lines only
 * while frames are visited. A trace built from text lines gives those lines unchanged.
 */
#include "core/errors/stack_trace.h"

#include <boost/stacktrace.hpp>

namespace orvane::core {

StackTrace StackTrace::current(std::size_t skip, std::size_t maxDepth) {
    StackTrace trace;
    // The extra 1 drops current itself. For example, current(2) from AppError's constructor drops
    // current, AppError's constructor and the subclass constructor. maxDepth caps how many frames
    // are kept.
    boost::stacktrace::stacktrace st(skip + 1, maxDepth);
    trace.addresses_.reserve(st.size());
    for (const auto& frame : st) {
        trace.addresses_.push_back(frame.address());
    }
    return trace;
}

StackTrace StackTrace::fromLines(std::vector<std::string> lines) {
    StackTrace trace;
    trace.lines_ = std::move(lines);
    return trace;
}

// Collects every frame, because the visitor always answers true.
std::vector<std::string> StackTrace::frames() const {
    std::vector<std::string> out;
    visitFrames([&out](const std::string& frame) {
        out.push_back(frame);
        return true;
    });
    return out;
}

void StackTrace::visitFrames(const std::function<bool(const std::string&)>& visit) const {
    // A trace holds either text lines or addresses; lines, when present, are used alone.
    if (!lines_.empty()) {
        for (const auto& line : lines_) {
            if (!visit(line)) {
                return;
            }
        }
        return;
    }
    for (const void* address : addresses_) {
        boost::stacktrace::frame frame(address);
        std::string text = frame.name();
        // A frame with no known name still yields a text. " at file:line" is added only when the
        // source file is known, as in "f at a.cpp:12".
        if (text.empty()) {
            text = "<unknown>";
        }
        const std::string file = frame.source_file();
        if (!file.empty()) {
            text += " at " + file + ":" + std::to_string(frame.source_line());
        }
        if (!visit(text)) {
            return;
        }
    }
}

} // namespace orvane::core
