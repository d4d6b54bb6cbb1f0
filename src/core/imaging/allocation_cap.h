#pragma once
// Bounds what a C decoder allocates through its allocation hooks (stb_image's STBI_MALLOC, STBI_REALLOC
// and STBI_FREE are defined to the three functions below). While an AllocationCap is alive on a
// thread, a hook called on that thread fails (returns null, as when memory runs out) once the blocks it
// holds would pass the cap; the decoder then gives up with an error. That stops a file whose data
// inflates to far more than its header declares (stb_image keeps inflating a PNG past its size).
// Without a cap on the thread the hooks allocate like malloc. Blocks carry their size in front of them,
// so they must be released through release(), on any thread.
#include <cstddef>

namespace orvane::core::imaging {

class AllocationCap {
public:
    explicit AllocationCap(std::size_t limit);
    ~AllocationCap();
    AllocationCap(const AllocationCap&) = delete;
    AllocationCap& operator=(const AllocationCap&) = delete;

    // Bytes held by blocks allocated under this cap and not released yet.
    std::size_t held() const noexcept { return held_; }

    static void* allocate(std::size_t size) noexcept;
    static void* reallocate(void* block, std::size_t size) noexcept;
    static void release(void* block) noexcept;

private:
    std::size_t limit_;
    std::size_t held_ = 0;
    AllocationCap* previous_;
};

} // namespace orvane::core::imaging
