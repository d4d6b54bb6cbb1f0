/*
 * Checks KeyedAsyncMutex, whose co_await lock(key) hands out a guard for a string key. Holders of
 * one key run one at a time in the order they asked, while different keys run side by side. A
 * guard releases exactly once, whether it is moved or unwound by an error. Destroying the mutex
 * while a holder and a waiter are suspended resumes neither of them. Each test runs its coroutines
 * on a single io_context, so interleaving comes only from the explicit yields.
 */
#include "core/async/keyed_async_mutex.h"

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

using orvane::core::KeyedAsyncMutex;
namespace asio = boost::asio;

asio::awaitable<void> yieldOnce() {
    // Reposts the coroutine onto its own executor, so that other work queued on the io_context
    // runs before it resumes.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Takes `key`, notes its start, yields a few times while holding it, notes its end.
asio::awaitable<void> holder(KeyedAsyncMutex& mutex, std::string key, std::string name,
                             std::vector<std::string>& events) {
    // The guard lives until the coroutine ends; the three yields let other coroutines start, so
    // any overlap would show up in events.
    auto guard = co_await mutex.lock(key);
    events.push_back(name + "+");
    for (int i = 0; i < 3; ++i) {
        co_await yieldOnce();
    }
    events.push_back(name + "-");
}

TEST(KeyedAsyncMutexTest, HoldersOfOneKeyRunOneAfterAnotherInArrivalOrder) {
    asio::io_context io;
    KeyedAsyncMutex mutex;
    std::vector<std::string> events;
    for (const char* name : {"a", "b", "c"}) {
        asio::co_spawn(io, holder(mutex, "k", name, events), asio::detached);
    }
    io.run();
    // The lock is all that keeps b from starting during a's yields.
    EXPECT_EQ(events, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
    EXPECT_FALSE(mutex.isLocked("k"));
}

TEST(KeyedAsyncMutexTest, DifferentKeysDoNotWaitForEachOther) {
    asio::io_context io;
    KeyedAsyncMutex mutex;
    std::vector<std::string> events;
    asio::co_spawn(io, holder(mutex, "k1", "a", events), asio::detached);
    asio::co_spawn(io, holder(mutex, "k2", "b", events), asio::detached);
    io.run();
    // a and b both start before either ends, which shows that k1 and k2 do not wait for each
    // other.
    EXPECT_EQ(events, (std::vector<std::string>{"a+", "b+", "a-", "b-"}));
}

TEST(KeyedAsyncMutexTest, AGuardReleasesOnceWhenMovedAndWhenAnErrorLeavesTheScope) {
    asio::io_context io;
    KeyedAsyncMutex mutex;
    std::vector<std::string> events;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto first = co_await mutex.lock("k");
            // The moved-from guard must not release anything; the key stays held until the throw
            // destroys moved.
            KeyedAsyncMutex::Guard moved = std::move(first);
            EXPECT_TRUE(mutex.isLocked("k"));
            throw std::runtime_error("failed while holding");
        },
        [&](std::exception_ptr error) { events.push_back(error ? "failed" : "done"); });
    asio::co_spawn(io, holder(mutex, "k", "b", events), asio::detached);
    io.run();
    // The failing holder's completion and the next holder's start come in either order.
    std::erase(events, "failed");
    EXPECT_EQ(events, (std::vector<std::string>{"b+", "b-"}));
    EXPECT_FALSE(mutex.isLocked("k"));
}

TEST(KeyedAsyncMutexTest, DestroyingTheMutexBeforeItsHoldersAndWaitersIsSafe) {
    std::vector<std::string> events;
    {
        asio::io_context io;
        auto mutex = std::make_unique<KeyedAsyncMutex>();
        asio::co_spawn(io, holder(*mutex, "k", "a", events), asio::detached);
        asio::co_spawn(io, holder(*mutex, "k", "b", events), asio::detached);
        io.run_one(); // a holds the key
        io.run_one(); // b waits for it
        // At this point a is suspended in a yield while holding the key, and b is suspended in
        // lock; destroying io afterwards ends both coroutines, so neither "a-" nor "b+" is ever
        // recorded.
        mutex.reset();
    }
    EXPECT_EQ(events, std::vector<std::string>{"a+"});
}

} // namespace
