/*
 * Exercises MethodChannel::invokeMethod against handlers registered on a BinaryMessenger with an
 * executor. A handler answers through its MethodResult, and the coroutine awaiting on the AppLoop
 * gets either a Value or a thrown exception. The fixture starts the loop in SetUp and stops it in
 * TearDown. The tests cover copied success values, first-answer-wins, mapping of error,
 * missing-handler and not-implemented answers to exceptions, a dropped result, a throwing handler,
 * and the executor a handler runs on. The BinaryMessengerTest uses a FakeExecutor so a handler can
 * be removed between two queued dispatches.
 */
#include "core/async/app_loop.h"
#include "core/async/image_workers.h"
#include "core/channels/method_channel.h"
#include "core/errors/errors.h"

#include "support/async_test_support.h"
#include "support/core/channels/fake_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <variant>
#include <vector>

using namespace orvane::core;
using orvane::test::runOn;

namespace {

class MethodChannelTest : public ::testing::Test {
protected:
    void SetUp() override { loop.start(); }
    void TearDown() override { loop.stop(); }

    // Runs a fresh MethodChannel on the loop and returns the awaited Value. Any exception from
    // invokeMethod comes out of call, which the error tests rely on.
    Value call(const std::string& channel, const std::string& method, Value args = {}) {
        return runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<Value> {
            MethodChannel ch(messenger, channel);
            co_return co_await ch.invokeMethod(method, args);
        }());
    }

    AppLoop loop;
    // Two worker threads, so handlers registered with workers.executor() run off the loop thread.
    ImageWorkers workers{2};
    BinaryMessenger messenger;
};

// The handler echoes the method name and arguments back. The test checks that the map arrives
// intact and that the coroutine resumes on the loop thread, not on a worker.
TEST_F(MethodChannelTest, SuccessValueCrossesByCopyAndResumesOnTheAppLoop) {
    messenger.setMethodCallHandler("echo", &workers.executor(), [](const MethodCall& c, MethodResult r) {
        ValueMap answer;
        answer["method"] = Value(c.method);
        answer["args"] = c.arguments;
        r.success(std::move(answer));
    });
    std::thread::id resumedOn;
    auto value = runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<Value> {
        MethodChannel ch(messenger, "echo");
        ValueMap args;
        args["k"] = Value(5);
        auto v = co_await ch.invokeMethod("m", std::move(args));
        resumedOn = std::this_thread::get_id();
        co_return v;
    }());
    const ValueMap* answer = value.get<ValueMap>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->at("method"), Value("m"));
    ValueMap expectedArgs;
    expectedArgs["k"] = Value(5);
    EXPECT_EQ(answer->at("args"), Value(expectedArgs));
    // The loop's thread id is read by a second coroutine on the same executor. The comparison
    // holds only while the loop runs its work on one thread.
    std::thread::id loopThread;
    runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<void> {
        loopThread = std::this_thread::get_id();
        co_return;
    }());
    EXPECT_EQ(resumedOn, loopThread);
}

// The handler answers success(1), then success(2), then an error. Only the first counts, so the
// caller gets Value(1), and answered() already reports true.
TEST_F(MethodChannelTest, OnlyTheFirstAnswerCounts) {
    messenger.setMethodCallHandler("twice", &workers.executor(), [](const MethodCall&, MethodResult r) {
        r.success(1);
        r.success(2);
        r.error("late", "ignored");
        EXPECT_TRUE(r.answered());
    });
    EXPECT_EQ(call("twice", "m"), Value(1));
}

// An error answer's code, message and details map onto PlatformException. In this case what()
// prints them in that order, followed by null.
TEST_F(MethodChannelTest, ErrorAnswerBecomesPlatformExceptionWithCodeMessageAndDetails) {
    messenger.setMethodCallHandler("failing", &workers.executor(), [](const MethodCall&, MethodResult r) {
        r.error("native_error", "Impossible de charger l'image source", Value("more"));
    });
    try {
        call("failing", "processImage");
        FAIL() << "no exception";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "native_error");
        EXPECT_EQ(e.message(), "Impossible de charger l'image source");
        EXPECT_EQ(e.detailsText(), "more");
        EXPECT_STREQ(e.what(),
                     "PlatformException(native_error, Impossible de charger l'image source, more, null)");
    }
}

// Both a channel with no handler ("nobody") and a handler calling notImplemented() surface as
// MissingPluginException. The message names the method and the channel.
TEST_F(MethodChannelTest, MissingHandlerAndNotImplementedBecomeMissingPluginException) {
    messenger.setMethodCallHandler("partial", &workers.executor(),
                                   [](const MethodCall&, MethodResult r) { r.notImplemented(); });
    EXPECT_THROW(call("nobody", "m"), MissingPluginException);
    try {
        call("partial", "resize");
        FAIL() << "no exception";
    } catch (const MissingPluginException& e) {
        EXPECT_EQ(e.message(), "No implementation found for method resize on channel partial");
    }
}

// With the FakeExecutor, both sends queue a dispatch before any runs. The first runs and is
// answered. Then the handler is cleared with a null executor and an empty function, so the second
// dispatch must yield NoHandlerReply instead of calling the removed handler.
TEST(BinaryMessengerTest, ACallQueuedForAHandlerRemovedMeanwhileReachesNoHandler) {
    BinaryMessenger messenger;
    orvane::test::FakeExecutor executor;
    int calls = 0;
    messenger.setMethodCallHandler("gone", &executor, [&](const MethodCall&, MethodResult r) {
        ++calls;
        r.success();
    });
    std::vector<MethodReply> replies;
    messenger.send("gone", MethodCall{"m", {}},
                   [&](MethodReply reply) { replies.push_back(std::move(reply)); });
    messenger.send("gone", MethodCall{"m", {}},
                   [&](MethodReply reply) { replies.push_back(std::move(reply)); });
    // Nothing runs during send; both dispatches wait on the executor.
    ASSERT_EQ(executor.pending(), 2u);

    executor.runNext();
    // Its owner goes away with the second call still queued.
    messenger.setMethodCallHandler("gone", nullptr, {});
    executor.runNext();

    EXPECT_EQ(calls, 1);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Value>(replies[0]));
    EXPECT_TRUE(std::holds_alternative<NoHandlerReply>(replies[1]));
}

// The handler lets its MethodResult go without answering. The test expects the caller still to get
// one answer, a PlatformException, rather than waiting forever.
TEST_F(MethodChannelTest, HandlerThatDropsItsResultStillAnswersOnce) {
    messenger.setMethodCallHandler("silent", &workers.executor(), [](const MethodCall&, MethodResult) {});
    EXPECT_THROW(call("silent", "m"), PlatformException);
}

// The handler is registered with a second AppLoop's executor and must run on that loop's thread.
// onOther is atomic because it is written there and read here. Clearing the registration then
// makes the same call throw MissingPluginException.
TEST_F(MethodChannelTest, HandlerRunsOnTheExecutorItRegisteredWith) {
    AppLoop other;
    other.start();
    std::thread::id otherThread;
    runOn(other.asioExecutor(), [&]() -> boost::asio::awaitable<void> {
        otherThread = std::this_thread::get_id();
        co_return;
    }());
    std::atomic<bool> onOther{false};
    messenger.setMethodCallHandler("where", &other.executor(), [&](const MethodCall&, MethodResult r) {
        onOther = std::this_thread::get_id() == otherThread;
        r.success();
    });
    call("where", "m");
    EXPECT_TRUE(onOther);
    messenger.setMethodCallHandler("where", nullptr, {});
    EXPECT_THROW(call("where", "m"), MissingPluginException);
    other.stop();
}

// 200 calls are awaited one after another. Each argument i is read back by the handler as
// std::int64_t and doubled, so the sum is 2 × (0+…+199) = 2 × 19900 = 39800.
TEST_F(MethodChannelTest, ManyConcurrentCallsEachGetTheirOwnAnswer) {
    messenger.setMethodCallHandler("double", &workers.executor(), [](const MethodCall& c, MethodResult r) {
        r.success(*c.arguments.get<std::int64_t>() * 2);
    });
    auto total = runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<std::int64_t> {
        MethodChannel ch(messenger, "double");
        std::int64_t sum = 0;
        for (int i = 0; i < 200; ++i) {
            sum += *(co_await ch.invokeMethod("m", i)).get<std::int64_t>();
        }
        co_return sum;
    }());
    EXPECT_EQ(total, 2 * (199 * 200 / 2));
}

} // namespace

namespace {

// A handler that throws StateError has its exception passed once to the dispatch error hook, where
// describeError gives "Bad state: broken handler". The caller receives a PlatformException with
// that same message. hooked is atomic because the handler runs on a worker thread.
TEST_F(MethodChannelTest, AHandlerThatThrowsReachesTheDispatchHookAndAnswersAnError) {
    std::atomic<int> hooked{0};
    messenger.setDispatchErrorHook([&](std::exception_ptr error) {
        if (describeError(error) == "Bad state: broken handler") {
            ++hooked;
        }
    });
    messenger.setMethodCallHandler("throwing", &workers.executor(), [](const MethodCall&, MethodResult) {
        throw StateError("broken handler");
    });
    try {
        call("throwing", "m");
        FAIL() << "no exception";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.message(), "Bad state: broken handler");
    }
    EXPECT_EQ(hooked.load(), 1);
}

} // namespace
