#include "core/platform/memory_reuse.h"

#include <malloc.h>

namespace orvane::core {

bool keepFreedMemoryForReuse() {
    // Setting either bound also stops glibc from moving the mapping threshold by itself.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestReusedBlock)) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kFreeMemoryKept)) == 1;
    return mapped && trimmed;
}

} // namespace orvane::core
