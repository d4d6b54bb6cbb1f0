/*
 * Checks that a listener given the loop's executor hears each change of
 * AutoStartWebServiceStateService on the loop thread, in the order the changes were made from
 * another thread, that sets which change nothing are skipped, and that nothing more is heard once
 * the subscription is cancelled.
 */
#include "core/services/auto_start_web_service_state_service.h"

#include "core/async/app_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace orvane::core;

namespace {

TEST(AutoStartWebServiceStateServiceTest, ObserversOnTheLoopHearEachChangeMadeFromAnotherThreadInOrder) {
    AppLoop loop;
    loop.start();
    AutoStartWebServiceStateService state;
    EXPECT_FALSE(state.isAutoStarting());

    std::mutex mutex;
    std::condition_variable heard;
    std::vector<bool> seen;
    bool onLoop = true;
    auto subscription = state.listen(
        [&](bool value) {
            std::lock_guard lock(mutex);
            // onLoop turns false for good the first time a call runs off the loop thread.
            onLoop = onLoop && loop.isLoopThread();
            seen.push_back(value);
            heard.notify_all();
        },
        loop.executor());

    std::thread setter([&] {
        state.setAutoStarting(true);
        state.setAutoStarting(true); // no change, no notification
        state.setAutoStarting(false);
        state.setAutoStarting(true);
    });
    setter.join();
    EXPECT_TRUE(state.isAutoStarting());

    std::unique_lock lock(mutex);
    // Four sets with one repeat give three notifications; the wait gives up after five seconds.
    ASSERT_TRUE(heard.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(onLoop);
    lock.unlock();

    subscription.cancel();
    state.setAutoStarting(false);
    loop.stop();
    EXPECT_EQ(seen.size(), 3u) << "a cancelled listener hears nothing more";
}

} // namespace
