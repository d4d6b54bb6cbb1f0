#pragma once
// The process's limit on open file descriptors. A server that keeps many client connections open
// would otherwise run out at the usual soft limit of 1024, and then every accept, photograph read
// and log write fails together. The programs raise the soft limit to the hard one at start, and the
// HTTP server keeps its connections below what is left after a reserve for files.
#include <cstddef>
#include <cstdint>

namespace orvane::core {

// Raises the soft open-file limit to the hard limit; returns the soft limit in force afterwards.
std::uint64_t raiseOpenFileLimit();

// The current soft open-file limit.
std::uint64_t openFileLimit();

// How many client connections fit under `openFiles` descriptors, keeping a reserve for the files
// that requests, image work and the log open; never more than `ceiling`.
std::size_t connectionLimitFor(std::uint64_t openFiles, std::size_t ceiling = 16384);

} // namespace orvane::core
