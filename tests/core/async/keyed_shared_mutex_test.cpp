/*
 * Checks KeyedSharedMutex, a per-key reader-writer lock for coroutines whose lockShared and
 * lockExclusive each yield a Guard. Shared holds on one key overlap, an exclusive hold runs alone,
 * and keys do not wait for each other. Waiters are served in arrival order, so an exclusive waiter
 * is not passed by shared holders that come after it. A table of arrival orders is run through one
 * holder coroutine, and after each run every key must have no holders and no waiters. The
 * remaining tests check release on move, on move-assignment and on error, and destroying the mutex
 * under suspended coroutines.
 */
#include "core/async/keyed_shared_mutex.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using orvane::core::KeyedSharedMutex;
namespace asio = boost::asio;

asio::awaitable<void> yieldOnce() {
    // Reposts onto the coroutine's own executor, so that the other queued coroutines get a turn.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Takes `key` (shared or alone), notes its start, yields a few times while holding it, notes its end.
asio::awaitable<void> holder(KeyedSharedMutex& mutex, std::string key, bool exclusive, std::string name,
                             std::vector<std::string>& events) {
    // GCC12-WORKAROUND: coroutine temporaries. No co_await inside a conditional expression: g++ 12
    // destroys its result twice.
    KeyedSharedMutex::Guard guard;
    // Both branches assign into the one guard declared above, so the hold lasts until the
    // coroutine ends either way.
    if (exclusive) {
        guard = co_await mutex.lockExclusive(key);
    } else {
        guard = co_await mutex.lockShared(key);
    }
    events.push_back(name + "+");
    for (int i = 0; i < 3; ++i) {
        co_await yieldOnce();
    }
    events.push_back(name + "-");
}

// One coroutine's request: the name written to events, whether it wants the key alone, and the
// key, which defaults to "k".
struct Arrival {
    const char* name;
    bool exclusive;
    const char* key = "k";
};

// A named arrival order together with the exact event sequence it must produce.
struct OrderCase {
    const char* what;
    std::vector<Arrival> arrivals;
    std::vector<std::string> expected;
};

TEST(KeyedSharedMutexTest, HoldsAreGivenInArrivalOrderSharedTogetherExclusiveAlone) {
    // In the third case w holds the key alone; r1 and r2, queued behind it, are let in together
    // after "w-", and w2 waits until both have ended.
    const OrderCase cases[] = {
        {"shared holders overlap", {{"r1", false}, {"r2", false}}, {"r1+", "r2+", "r1-", "r2-"}},
        {"an exclusive holder waits for the shared ones, and the next shared one for it",
         {{"r1", false}, {"w", true}, {"r2", false}},
         {"r1+", "r1-", "w+", "w-", "r2+", "r2-"}},
        {"shared holders after an exclusive one are let in together",
         {{"w", true}, {"r1", false}, {"r2", false}, {"w2", true}},
         {"w+", "w-", "r1+", "r2+", "r1-", "r2-", "w2+", "w2-"}},
        {"exclusive holders run one after another",
         {{"w1", true}, {"w2", true}},
         {"w1+", "w1-", "w2+", "w2-"}},
        {"other keys do not wait",
         {{"w", true}, {"r", false, "other"}, {"w2", true, "third"}},
         {"w+", "r+", "w2+", "w-", "r-", "w2-"}},
    };
    for (const auto& test : cases) {
        // A fresh io_context and mutex for each case, so no state carries over from one case to
        // the next.
        asio::io_context io;
        KeyedSharedMutex mutex;
        std::vector<std::string> events;
        for (const auto& arrival : test.arrivals) {
            asio::co_spawn(io, holder(mutex, arrival.key, arrival.exclusive, arrival.name, events),
                           asio::detached);
        }
        io.run();
        EXPECT_EQ(events, test.expected) << test.what;
        // All three keys are checked even in cases that used only "k"; a key that was never
        // touched must also report zero.
        for (const char* key : {"k", "other", "third"}) {
            EXPECT_EQ(mutex.sharedHolders(key), 0) << test.what;
            EXPECT_FALSE(mutex.isHeldExclusively(key)) << test.what;
            EXPECT_EQ(mutex.waiters(key), 0u) << test.what;
        }
    }
}

TEST(KeyedSharedMutexTest, AWaitingExclusiveHolderIsNotStarvedByArrivingSharedOnes) {
    asio::io_context io;
    KeyedSharedMutex mutex;
    std::vector<std::string> events;
    // r1 takes the key shared, and w then queues exclusively behind it.
    asio::co_spawn(io, holder(mutex, "k", false, "r1", events), asio::detached);
    asio::co_spawn(io, holder(mutex, "k", true, "w", events), asio::detached);
    // Shared holders keep arriving while the first one holds the key: none may pass the writer.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 3; ++i) {
                co_await yieldOnce();
                // The late shared holders arrive one yield apart while r1 still holds the key and
                // w is waiting.
                asio::co_spawn(io, holder(mutex, "k", false, "late" + std::to_string(i), events),
                               asio::detached);
            }
        },
        asio::detached);
    io.run();
    // Only the first four events are compared; the order of the late holders among themselves is
    // left open.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(events.begin(), events.begin() + 4)),
              (std::vector<std::string>{"r1+", "r1-", "w+", "w-"}));
}

TEST(KeyedSharedMutexTest, AGuardReleasesOnceWhenMovedAndWhenAnErrorLeavesTheScope) {
    asio::io_context io;
    KeyedSharedMutex mutex;
    std::vector<std::string> events;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto first = co_await mutex.lockShared("k");
            auto second = co_await mutex.lockShared("k2");
            KeyedSharedMutex::Guard moved = std::move(first);
            // Moving onto a held guard releases what it held.
            moved = std::move(second);
            EXPECT_EQ(mutex.sharedHolders("k"), 0);
            EXPECT_EQ(mutex.sharedHolders("k2"), 1);
            // The throw unwinds moved and releases "k2", which lets w take it alone.
            throw std::runtime_error("failed while holding");
        },
        [&](std::exception_ptr error) { events.push_back(error ? "failed" : "done"); });
    // w asks for "k2" exclusively and waits until the shared hold on it is released.
    asio::co_spawn(io, holder(mutex, "k2", true, "w", events), asio::detached);
    io.run();
    // The failing coroutine's completion and w's events may come in either order, so only w's
    // events are compared.
    std::erase(events, "failed");
    EXPECT_EQ(events, (std::vector<std::string>{"w+", "w-"}));
    EXPECT_FALSE(mutex.isHeldExclusively("k2"));
    EXPECT_EQ(mutex.sharedHolders("k2"), 0);
}

TEST(KeyedSharedMutexTest, DestroyingTheMutexBeforeItsHoldersAndWaitersIsSafe) {
    std::vector<std::string> events;
    {
        asio::io_context io;
        auto mutex = std::make_unique<KeyedSharedMutex>();
        asio::co_spawn(io, holder(*mutex, "k", true, "a", events), asio::detached);
        asio::co_spawn(io, holder(*mutex, "k", false, "b", events), asio::detached);
        io.run_one(); // "a" holds the key alone
        io.run_one(); // "b" waits for it
        // Here "a" is suspended while holding the key alone and "b" is suspended waiting for a
        // shared hold; destroying io afterwards ends both, so only "a+" is recorded.
        mutex.reset();
    }
    EXPECT_EQ(events, std::vector<std::string>{"a+"});
}

} // namespace
