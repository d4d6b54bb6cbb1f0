#pragma once
// A large byte buffer whose memory is recycled within the thread that releases it. A photograph job
// needs a few buffers of several megabytes; taking fresh memory from the system for each job costs a
// page fault per 4 KiB touched (and the kernel zeroing it), which is a large share of the job's time.
// Recycled blocks are already mapped. Each thread keeps at most kRetainedPerThread bytes, and never a
// block above kLargestRetained: an unusually large file (a 50 MB upload) read by every worker in turn
// would otherwise stay mapped once per worker. Contents of a new buffer are undefined.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane::pixorel {

class ScratchBuffer {
public:
    static constexpr std::size_t kRetainedPerThread = 64u << 20;
    static constexpr std::size_t kLargestRetained = 16u << 20;

    // Bytes the calling thread keeps for later buffers.
    static std::size_t retainedOnThisThread();

    ScratchBuffer() = default;
    explicit ScratchBuffer(std::size_t size);
    ~ScratchBuffer();
    ScratchBuffer(ScratchBuffer&& other) noexcept;
    ScratchBuffer& operator=(ScratchBuffer&& other) noexcept;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    std::uint8_t* data() { return block_.get(); }
    const std::uint8_t* data() const { return block_.get(); }
    std::size_t size() const { return size_; }

private:
    void release() noexcept;

    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace orvane::pixorel
