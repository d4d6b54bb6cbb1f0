#include "core/errors/stack_trace.h"

#include <boost/stacktrace.hpp>

namespace orvane::core {

StackTrace StackTrace::current(std::size_t skip, std::size_t maxDepth) {
    StackTrace trace;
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

std::vector<std::string> StackTrace::frames() const {
    if (!lines_.empty()) {
        return lines_;
    }
    std::vector<std::string> out;
    out.reserve(addresses_.size());
    for (const void* address : addresses_) {
        boost::stacktrace::frame frame(address);
        std::string text = frame.name();
        if (text.empty()) {
            text = "<unknown>";
        }
        const std::string file = frame.source_file();
        if (!file.empty()) {
            text += " at " + file + ":" + std::to_string(frame.source_line());
        }
        out.push_back(std::move(text));
    }
    return out;
}

} // namespace orvane::core
