/*
 * Hands out byte buffers and keeps released ones of pooled size in a per-thread list for reuse.
 * Requests below kPooledFrom get an exact-size allocation that is freed on release; larger ones
 * take the smallest fitting block from the calling thread's list, or a new block rounded up to a
 * multiple of kGranule. release(), run by the destructor and by move assignment, files the block
 * with the releasing thread's list if the block is at most kLargestRetained and the list stays
 * within kRetainedPerThread. The list's retained count is kept equal to the sum of its blocks'
 * capacities.
 */
#include "plugin/pixorel/scratch_buffer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace orvane::pixorel {

namespace {

// Smaller buffers come from the general allocator, which already reuses memory for them.
constexpr std::size_t kPooledFrom = 256u << 10;
constexpr std::size_t kGranule = 256u << 10;

struct Block {
    std::size_t capacity;
    std::unique_ptr<std::uint8_t[]> memory;
};

struct ThreadPool {
    std::vector<Block> blocks;
    std::size_t retained = 0;
};

ThreadPool& pool() {
    thread_local ThreadPool p;
    return p;
}

} // namespace

ScratchBuffer::ScratchBuffer(std::size_t size) : size_(size) {
    if (size < kPooledFrom) {
        capacity_ = size;
        // At least one byte, so a zero-size buffer still has a non-null data().
        block_.reset(new std::uint8_t[std::max<std::size_t>(size, 1)]);
        return;
    }
    // The smallest recycled block that fits, else a new one rounded up so that similar sizes share blocks.
    ThreadPool& p = pool();
    auto best = p.blocks.end();
    for (auto it = p.blocks.begin(); it != p.blocks.end(); ++it) {
        if (it->capacity >= size && (best == p.blocks.end() || it->capacity < best->capacity)) {
            best = it;
        }
    }
    if (best != p.blocks.end()) {
        capacity_ = best->capacity;
        block_ = std::move(best->memory);
        // Keeps retained equal to the sum of the listed blocks' capacities.
        p.retained -= best->capacity;
        p.blocks.erase(best);
        return;
    }
    // Example: a 300 KiB request gets (307200 + 262143) / 262144 = 2 granules, a 512 KiB block.
    capacity_ = (size + kGranule - 1) / kGranule * kGranule;
    block_.reset(new std::uint8_t[capacity_]);
}

std::size_t ScratchBuffer::retainedOnThisThread() {
    return pool().retained;
}

ScratchBuffer::~ScratchBuffer() {
    release();
}

ScratchBuffer::ScratchBuffer(ScratchBuffer&& other) noexcept
    : block_(std::move(other.block_)), size_(other.size_), capacity_(other.capacity_) {
    // The moved-from buffer's block is now null, so its own release does nothing.
    other.size_ = 0;
    other.capacity_ = 0;
}

ScratchBuffer& ScratchBuffer::operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
        // The current block is filed or freed before this buffer takes the other one's.
        release();
        block_ = std::move(other.block_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

void ScratchBuffer::release() noexcept {
    if (!block_) {
        return;
    }
    // Blocks from the small path have capacity below kPooledFrom and are always freed here.
    if (capacity_ >= kPooledFrom && capacity_ <= kLargestRetained) {
        ThreadPool& p = pool();
        if (p.retained + capacity_ <= kRetainedPerThread) {
            try {
                p.blocks.push_back(Block{capacity_, std::move(block_)});
                p.retained += capacity_;
            } catch (...) {
                // No room to remember the block: it is simply freed. The notice allocates nothing.
                std::fputs("pixorel: no memory to keep a scratch block for reuse; it is freed\n", stderr);
            }
        }
    }
    block_.reset();
    size_ = 0;
    capacity_ = 0;
}

} // namespace orvane::pixorel
