#include "core/platform/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace orvane::core {

namespace {
// Descriptors kept for everything that is not a client connection.
constexpr std::uint64_t reserveForFiles = 128;
// A server with fewer descriptors than this still serves a handful of tablets.
constexpr std::uint64_t smallestLimit = 16;
} // namespace

std::uint64_t openFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    return limit.rlim_cur;
}

std::uint64_t raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // A refusal leaves the soft limit where it was; the connection limit follows whatever is in force.
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return openFileLimit();
}

std::size_t connectionLimitFor(std::uint64_t openFiles, std::size_t ceiling) {
    const std::uint64_t available =
        openFiles > reserveForFiles * 2 ? openFiles - reserveForFiles : openFiles / 2;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(available, smallestLimit, ceiling));
}

} // namespace orvane::core
