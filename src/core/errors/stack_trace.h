#pragma once
// A captured call stack, resolved to text only when a log record needs it.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orvane::core {

class StackTrace {
public:
    StackTrace() = default;
    // The stack of the caller; `skip` drops that many innermost frames besides this function itself, and
    // at most `maxDepth` frames are kept (resolving frames to text costs time, so callers that need only
    // the innermost few ask for few).
    static StackTrace current(std::size_t skip = 0, std::size_t maxDepth = 64);
    // Frames given as text (tests and foreign traces).
    static StackTrace fromLines(std::vector<std::string> lines);

    bool empty() const { return addresses_.empty() && lines_.empty(); }
    // One text per frame, innermost first, in the form "function at file:line" when known.
    std::vector<std::string> frames() const;
    // The same texts one by one until `visit` answers false; resolving a frame is slow, so callers
    // that show only a few frames stop early.
    void visitFrames(const std::function<bool(const std::string&)>& visit) const;

private:
    std::vector<const void*> addresses_;
    std::vector<std::string> lines_;
};

} // namespace orvane::core
