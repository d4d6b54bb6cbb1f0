#include "support/allocated_bytes.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_ASAN_ALLOCATOR 1
#endif
#endif

#if defined(ORVANE_ASAN_ALLOCATOR)
// AddressSanitizer's runtime gives it (its header, sanitizer/allocator_interface.h, ships with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace orvane::test {

std::size_t allocatedBytes() {
#if defined(ORVANE_ASAN_ALLOCATOR)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Blocks in use in every arena, and the large blocks mapped on their own.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace orvane::test
