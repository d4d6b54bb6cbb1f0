/*
 * Tests ScratchBuffer's per-thread recycling. A released block is kept by the releasing thread and
 * handed to that thread's next buffer it can hold. Blocks above kLargestRetained are not kept.
 * Moves pass the block to the new owner. Each test runs on a fresh std::thread, so no block kept
 * by another test is seen.
 */
#include "plugin/pixorel/scratch_buffer.h"

#include <gtest/gtest.h>

#include <thread>

using orvane::pixorel::ScratchBuffer;

namespace {

TEST(ScratchBufferTest, ABlockReleasedByAThreadServesItsNextBufferOfThatSize) {
    std::thread([] {
        const std::uint8_t* first = nullptr;
        {
            ScratchBuffer a(3'000'000);
            first = a.data();
            // Writing the last byte shows all 3,000,000 requested bytes are usable.
            a.data()[2'999'999] = 1;
        }
        ScratchBuffer again(2'900'000);
        // 2,900,000 fits the 3,000,000-byte block released above, so that same block comes back.
        // size() reports the amount asked for, not the block's length.
        EXPECT_EQ(again.data(), first);
        EXPECT_EQ(again.size(), 2'900'000u);
        ScratchBuffer other(2'900'000); // the recycled block is taken: a new one
        EXPECT_NE(other.data(), first);
    }).join();
}

TEST(ScratchBufferTest, OnlyBlocksUpToTheLargestRetainedSizeAreKept) {
    std::thread([] {
        { ScratchBuffer huge(ScratchBuffer::kLargestRetained + 1); }
        EXPECT_EQ(ScratchBuffer::retainedOnThisThread(), 0u);
        { ScratchBuffer large(ScratchBuffer::kLargestRetained); }
        EXPECT_EQ(ScratchBuffer::retainedOnThisThread(), ScratchBuffer::kLargestRetained);
        { ScratchBuffer again(ScratchBuffer::kLargestRetained - 1000); }
        // Releasing again does not raise the retained count above kLargestRetained.
        EXPECT_EQ(ScratchBuffer::retainedOnThisThread(), ScratchBuffer::kLargestRetained);
    }).join();
}

TEST(ScratchBufferTest, MovesHandTheBlockOver) {
    std::thread([] {
        ScratchBuffer a(1'000'000);
        const std::uint8_t* block = a.data();
        ScratchBuffer b(std::move(a));
        EXPECT_EQ(b.data(), block);
        // The moved-from buffer is left empty, with null data and zero size.
        EXPECT_EQ(a.data(), nullptr);
        EXPECT_EQ(a.size(), 0u);
        ScratchBuffer c(500'000);
        // Move assignment takes b's block in place of c's own 500,000-byte one.
        c = std::move(b);
        EXPECT_EQ(c.data(), block);
        EXPECT_EQ(c.size(), 1'000'000u);
    }).join();
}

} // namespace
