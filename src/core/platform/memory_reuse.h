#pragma once
// How the C library's allocator hands memory back to the system. By default a freed block of more
// than a few hundred kilobytes goes back at once (unmapped, or its pages dropped), and the next
// upload or image job that needs as much takes fresh pages: one page fault per 4 KiB, each with the
// kernel zeroing the page. Streaming a 4 MB photograph then cost more in page faults than in copying
// its bytes. The programs keep freed memory for reuse instead, up to a bound.
#include <cstddef>

namespace orvane::core {

// Blocks below this size come from the allocator's heaps and are reused once freed: it covers the
// buffers of a streamed upload. Larger ones (a whole source file, decoded pictures) are still mapped
// for themselves and given back when freed; the image jobs recycle theirs on their own.
inline constexpr std::size_t kLargestReusedBlock = std::size_t{4} << 20;
// Free memory at the top of a heap beyond this is given back to the system. Kept small: each thread
// has a heap of its own, and eight uploads at once must not leave much more behind than one.
inline constexpr std::size_t kFreeMemoryKept = std::size_t{8} << 20;

// Sets both bounds for the whole process; call it first thing in main. False when the C library
// refused (the defaults then stay, which is slower but correct).
bool keepFreedMemoryForReuse();

} // namespace orvane::core
