#pragma once
// The bytes this process holds allocated now through malloc and new, as its allocator counts them
// (AddressSanitizer's count in its builds, glibc's otherwise): a test sees how much a job running on
// another thread has allocated so far, say a decode that waits for its memory budget.
#include <cstddef>

namespace orvane::test {

std::size_t allocatedBytes();

} // namespace orvane::test
