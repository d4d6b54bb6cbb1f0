/*
 * Tracks the bytes a C decoder holds through three static allocation hooks and refuses growth past
 * a limit. The constructor makes the new cap the thread's current one and remembers the previous
 * one, which the destructor restores, so caps on a thread must end in reverse order of creation.
 * Every block comes from realloc with a header recording the size asked for. allocate is
 * reallocate from null, and both charge the current cap with the change in size, while release
 * takes the size off.
 */
#include "core/imaging/allocation_cap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace orvane::core::imaging {

namespace {

thread_local AllocationCap* currentCap = nullptr;

// Every block starts with this header; the caller's bytes follow it, aligned like malloc's.
struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
};
constexpr std::size_t kHeader = sizeof(BlockHeader);

BlockHeader* headerOf(void* block) {
    return static_cast<BlockHeader*>(block) - 1;
}

} // namespace

AllocationCap::AllocationCap(std::size_t limit) : limit_(limit), previous_(currentCap) {
    currentCap = this;
}

AllocationCap::~AllocationCap() {
    currentCap = previous_;
}

void* AllocationCap::allocate(std::size_t size) noexcept {
    return reallocate(nullptr, size);
}

void* AllocationCap::reallocate(void* block, std::size_t size) noexcept {
    const std::size_t oldSize = block != nullptr ? headerOf(block)->size : 0;
    AllocationCap* cap = currentCap;
    // Without this check, size + kHeader could wrap around to a small request.
    if (size > SIZE_MAX - kHeader) {
        return nullptr;
    }
    // Only growth is charged against the room left. With a limit of 100 and 90 held, growing a
    // 10-byte block to 25 asks for 15 more, which is over the 10 left, so the call fails.
    if (cap != nullptr && size > oldSize &&
        size - oldSize > cap->limit_ - std::min(cap->held_, cap->limit_)) {
        return nullptr; // the old block, if any, stays valid, as with realloc
    }
    void* raw =
        std::realloc(block != nullptr ? static_cast<void*>(headerOf(block)) : nullptr, size + kHeader);
    if (raw == nullptr) {
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    if (cap != nullptr) {
        // The min keeps held_ from going below zero when a block was allocated while no cap was
        // current.
        cap->held_ = cap->held_ - std::min(cap->held_, oldSize) + size;
    }
    return header + 1;
}

void AllocationCap::release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    BlockHeader* header = headerOf(block);
    if (AllocationCap* cap = currentCap) {
        cap->held_ -= std::min(cap->held_, header->size);
    }
    std::free(header);
}

} // namespace orvane::core::imaging
