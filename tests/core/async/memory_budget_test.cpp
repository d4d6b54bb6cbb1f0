#include "core/async/memory_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using orvane::core::MemoryBudget;

namespace {

// Waits until `count` requests are blocked inside reserve().
void waitForWaiters(const MemoryBudget& budget, std::size_t count) {
    while (budget.waiting() < count) {
        std::this_thread::yield();
    }
}

TEST(MemoryBudgetTest, ReservationsHoldTheirBytesUntilReleasedOrDestroyed) {
    MemoryBudget budget(100);
    auto a = budget.reserve(60);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bytes(), 60u);
    EXPECT_EQ(budget.available(), 40u);
    {
        auto b = budget.reserve(40);
        ASSERT_TRUE(b);
        EXPECT_EQ(budget.available(), 0u);
        // Moving a reservation does not give its bytes back twice.
        MemoryBudget::Reservation moved = std::move(*b);
        EXPECT_EQ(budget.available(), 0u);
    }
    EXPECT_EQ(budget.available(), 40u);
    a->release();
    a->release();
    EXPECT_EQ(budget.available(), 100u);
    auto zero = budget.reserve(0);
    EXPECT_TRUE(zero);
    EXPECT_EQ(budget.available(), 100u);
}

TEST(MemoryBudgetTest, RefusesAtOnceWhatIsLargerThanTheWholeBudgetEvenWhenItIsInUse) {
    MemoryBudget budget(100);
    auto held = budget.reserve(100);
    ASSERT_TRUE(held);
    // Refused without waiting for the held bytes (this would hang otherwise).
    EXPECT_FALSE(budget.reserve(101));
    EXPECT_EQ(budget.waiting(), 0u);
    EXPECT_EQ(budget.available(), 0u);
}

TEST(MemoryBudgetTest, AWaiterGoesOnWhenEnoughIsGivenBack) {
    MemoryBudget budget(100);
    auto first = budget.reserve(70);
    auto second = budget.reserve(20);
    auto waiter = std::async(std::launch::async, [&] { return budget.reserve(50)->bytes(); });
    waitForWaiters(budget, 1);
    second->release(); // 30 free: still not enough
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(budget.waiting(), 1u);
    first->release();
    EXPECT_EQ(waiter.get(), 50u);
    EXPECT_EQ(budget.available(), 100u); // the waiter's reservation ended with its thread's result
}

// Requests are served in arrival order: a large one waiting is not passed by a small one that would
// fit, and once it is served the small one follows.
TEST(MemoryBudgetTest, ServesWaitersInTheOrderTheyCame) {
    MemoryBudget budget(100);
    auto held = budget.reserve(60);
    std::promise<void> largeGotIt;
    std::promise<void> releaseLarge;
    auto large = std::async(std::launch::async, [&] {
        auto r = budget.reserve(80);
        largeGotIt.set_value();
        releaseLarge.get_future().wait();
    });
    waitForWaiters(budget, 1);
    auto small = std::async(std::launch::async, [&] { return budget.reserve(10).has_value(); });
    waitForWaiters(budget, 2);
    // 40 are free, enough for the small request, but the large one came first.
    EXPECT_EQ(small.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    held->release();
    largeGotIt.get_future().wait();
    EXPECT_TRUE(small.get()); // 20 left beside the large one's 80
    releaseLarge.set_value();
    large.get();
    EXPECT_EQ(budget.available(), 100u);
}

// Many threads each reserving and releasing at random never leave one stuck nor the count wrong.
TEST(MemoryBudgetTest, ManyThreadsNeverDeadlockNorLoseBytes) {
    MemoryBudget budget(1000);
    std::vector<std::future<void>> workers;
    for (int t = 0; t < 8; ++t) {
        workers.push_back(std::async(std::launch::async, [&budget, t] {
            for (int i = 0; i < 200; ++i) {
                auto r = budget.reserve(static_cast<std::size_t>((t * 131 + i * 97) % 1000 + 1));
                ASSERT_TRUE(r);
                EXPECT_LE(budget.available(), 1000u - r->bytes());
            }
        }));
    }
    for (auto& w : workers) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        w.get();
    }
    EXPECT_EQ(budget.available(), 1000u);
    EXPECT_EQ(budget.waiting(), 0u);
}

} // namespace
