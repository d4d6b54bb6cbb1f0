/*
 * Checks a per-thread allocation budget: while an AllocationCap object lives, the static allocate,
 * reallocate and release functions count bytes against it on the thread that made it. An
 * allocation or growth past the budget returns null, and a release gives its bytes back.
 */
#include "core/imaging/allocation_cap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using orvane::core::imaging::AllocationCap;

namespace {

// 600 held plus 401 would be 1001, one byte over, so it fails; 400 brings the total to exactly
// 1000, which is allowed.
TEST(AllocationCapTest, FailsAllocationsPastTheCapAndCountsWhatIsHeld) {
    AllocationCap cap(1000);
    void* a = AllocationCap::allocate(600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cap.held(), 600u);
    EXPECT_EQ(AllocationCap::allocate(401), nullptr);
    void* b = AllocationCap::allocate(400);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cap.held(), 1000u);
    AllocationCap::release(a);
    EXPECT_EQ(cap.held(), 400u);
    AllocationCap::release(b);
    EXPECT_EQ(cap.held(), 0u);
}

// A failed reallocate returns null without freeing or changing the block, so the caller still owns
// it; a shrink to 10 lowers the count to 10.
TEST(AllocationCapTest, AGrowthPastTheCapFailsAndLeavesTheBlockAsItWas) {
    AllocationCap cap(1000);
    auto* block = static_cast<unsigned char*>(AllocationCap::allocate(500));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 500);
    EXPECT_EQ(AllocationCap::reallocate(block, 1001), nullptr);
    EXPECT_EQ(cap.held(), 500u);
    EXPECT_EQ(block[499], 0x5A);
    auto* grown = static_cast<unsigned char*>(AllocationCap::reallocate(block, 1000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 0x5A);
    EXPECT_EQ(grown[499], 0x5A);
    EXPECT_EQ(cap.held(), 1000u);
    auto* shrunk = AllocationCap::reallocate(grown, 10);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(cap.held(), 10u);
    AllocationCap::release(shrunk);
    EXPECT_EQ(cap.held(), 0u);
}

// The allocation on another thread is not counted, and once the cap goes out of scope, even this
// thread may allocate past its old budget.
TEST(AllocationCapTest, OnlyBindsTheThreadItWasMadeOnAndOnlyWhileItLives) {
    void* outside = nullptr;
    {
        AllocationCap cap(100);
        std::thread([&] { outside = AllocationCap::allocate(1 << 20); }).join();
        EXPECT_NE(outside, nullptr);
        EXPECT_EQ(cap.held(), 0u);
        EXPECT_EQ(AllocationCap::allocate(1 << 20), nullptr);
    }
    void* after = AllocationCap::allocate(1 << 20);
    EXPECT_NE(after, nullptr);
    AllocationCap::release(after);
    AllocationCap::release(outside);
}

} // namespace
