#include "plugin/pixorel/decode_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using orvane::core::MemoryBudget;
using orvane::pixorel::DecodeCache;
using orvane::pixorel::DecodedSource;

namespace {

constexpr std::size_t kBudget = std::size_t{64} << 20;

DecodeCache::Key key(std::uint64_t inode, std::int64_t size = 1000, std::int64_t modified = 5,
                     std::int64_t changed = 7) {
    DecodeCache::Key k;
    k.file.device = 1;
    k.file.inode = inode;
    k.file.size = size;
    k.file.modifiedNanoseconds = modified;
    k.changedNanoseconds = changed;
    return k;
}

class DecodeCacheTest : public ::testing::Test {
protected:
    // A decode made for maxDimension that holds `bytes` of the budget.
    DecodedSource decoded(std::int64_t madeFor, std::size_t bytes = 1 << 20) {
        DecodedSource d;
        d.memory = *budget.reserve(bytes);
        d.madeForDimension = madeFor;
        return d;
    }

    MemoryBudget budget{kBudget};
    DecodeCache cache{budget, 1920};
};

// A kept decode serves only the same file in the same state, for a job it is large enough for; it is
// handed out once.
TEST_F(DecodeCacheTest, ServesOnlyTheSameFileStateAndJobsItIsLargeEnoughFor) {
    struct Case {
        const char* label;
        DecodeCache::Key asked;
        std::int64_t maxDimension;
        bool found;
    };
    const Case cases[] = {
        {"same state, preview", key(10), 1920, true},
        {"same state, smaller job", key(10), 400, true},
        {"same state, larger job", key(10), 1921, false},
        {"another file", key(11), 1920, false},
        {"other size", key(10, 1001), 1920, false},
        {"other modification time", key(10, 1000, 6), 1920, false},
        // Rewritten to the same size with its modification time put back: only the change time tells.
        {"other change time", key(10, 1000, 5, 8), 1920, false},
    };
    for (const Case& c : cases) {
        cache.keep(key(10), decoded(1920));
        EXPECT_EQ(cache.take(c.asked, c.maxDimension).has_value(), c.found) << c.label;
        if (c.found) {
            EXPECT_FALSE(cache.take(c.asked, c.maxDimension)) << c.label << ": handed out twice";
        }
        cache.take(key(10), 0);
    }
}

TEST_F(DecodeCacheTest, KeepsTheNewestDecodesOnlyOnePerFileAndGivesTheirMemoryBack) {
    cache.keep(key(1), decoded(1920));
    cache.keep(key(2), decoded(1920));
    cache.keep(key(3), decoded(1920));
    EXPECT_EQ(cache.size(), DecodeCache::kEntries);
    EXPECT_FALSE(cache.take(key(1), 400)) << "the oldest is dropped";
    // A newer state of file 2 replaces its older decode rather than pushing out file 3's.
    cache.keep(key(2, 2000), decoded(1920));
    EXPECT_TRUE(cache.take(key(3), 400));
    EXPECT_TRUE(cache.take(key(2, 2000), 400));
    // Asking for a file that has changed drops its old decode at once.
    cache.keep(key(4), decoded(1920));
    EXPECT_FALSE(cache.take(key(4, 4000), 400));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(budget.available(), kBudget);
}

// Kept decodes never make a job wait for budget they hold: a job that needs it drops them.
TEST_F(DecodeCacheTest, AJobThatNeedsTheBudgetDropsTheKeptDecodes) {
    cache.keep(key(1), decoded(1920, kBudget / 2));
    cache.keep(key(2), decoded(1920, kBudget / 4));
    auto reserving = std::async(std::launch::async, [&] { return cache.reserve(kBudget); });
    ASSERT_EQ(reserving.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto whole = reserving.get();
    ASSERT_TRUE(whole);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(budget.available(), 0u);
    EXPECT_FALSE(cache.reserve(kBudget + 1)) << "more than the whole budget is refused at once";
}

// While a job waits for the budget, a finishing job's decode is not kept: it would hold memory the
// waiting job needs.
TEST_F(DecodeCacheTest, NothingIsKeptWhileAJobWaitsForTheBudget) {
    auto running = decoded(1920, kBudget / 2);
    auto waiting = std::async(std::launch::async, [&] { return cache.reserve(kBudget); });
    while (budget.waiting() == 0) {
        std::this_thread::yield();
    }
    cache.keep(key(1), std::move(running));
    EXPECT_EQ(cache.size(), 0u);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
}

} // namespace
