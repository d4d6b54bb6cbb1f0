// The host runtime's teardown: what it stops, in which order, and that it runs once.
#include "host/common/host_runtime.h"

#include "core/async/offload.h"

#include "support/features/image_processing/domain/fake_regeneration_service.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace orvane::host {
namespace {

// What a service of the registry did, kept outside it so that it can be read after its release.
struct Trace {
    std::atomic<bool> waiting{false};
    std::atomic<bool> released{false};
    std::atomic<bool> resumedAfterRelease{false};
    std::atomic<bool> releasedOnLoopThread{false};
};

// Like the services that own timers: its destructor cancels the wait it started, which hands the
// waiting coroutine back to the loop.
class TimerService {
public:
    TimerService(core::AppLoop& loop, std::shared_ptr<Trace> trace)
        : loop_(loop), timer_(loop.context(), std::chrono::hours(1)), trace_(std::move(trace)) {}
    ~TimerService() {
        trace_->released = true;
        trace_->releasedOnLoopThread = loop_.isLoopThread();
        timer_.cancel();
    }
    boost::asio::steady_timer& timer() { return timer_; }

private:
    core::AppLoop& loop_;
    boost::asio::steady_timer timer_;
    std::shared_ptr<Trace> trace_;
};

boost::asio::awaitable<void> waitOn(boost::asio::steady_timer& timer, std::shared_ptr<Trace> trace) {
    trace->waiting = true;
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // Resumed: a real service would now use itself.
    trace->resumedAfterRelease = trace->released.load();
}

TEST(HostRuntimeTest, ServicesAreReleasedAfterTheLoopHasEndedSoPendingWorkNeverResumesOnThem) {
    auto trace = std::make_shared<Trace>();
    {
        HostRuntime runtime(HostRuntime::Options{});
        runtime.startLoop();
        boost::asio::co_spawn(
            runtime.loop().asioExecutor(),
            [&]() -> boost::asio::awaitable<void> {
                auto service = std::make_shared<TimerService>(runtime.loop(), trace);
                runtime.registry().registerSingleton<TimerService>(service);
                boost::asio::co_spawn(runtime.loop().asioExecutor(), waitOn(service->timer(), trace),
                                      boost::asio::detached);
                co_return;
            },
            boost::asio::use_future)
            .get();
        // The wait has begun before the program ends.
        boost::asio::post(runtime.loop().asioExecutor(), boost::asio::use_future([] {})).get();
        ASSERT_TRUE(trace->waiting);

        runtime.shutDown();
        EXPECT_TRUE(trace->released);
        EXPECT_FALSE(trace->releasedOnLoopThread);
        // A second call, and the destructor after it, change nothing.
        runtime.shutDown();
    }
    EXPECT_FALSE(trace->resumedAfterRelease);
}

// Stands for a service whose work is still queued on a worker pool when the program ends.
class TracedService {
public:
    explicit TracedService(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}
    ~TracedService() { trace_->released = true; }

private:
    std::shared_ptr<Trace> trace_;
};

TEST(HostRuntimeTest, JobsStillOnTheWorkersFinishAndResumeTheirCallersBeforeServicesAreReleased) {
    struct Case {
        const char* pool;
        std::function<boost::asio::any_io_executor(HostRuntime&)> executor;
    };
    const Case cases[] = {
        {"image workers",
         [](HostRuntime& runtime) {
             return runtime.workers().asioExecutor();
         }},
        {"file workers",
         [](HostRuntime& runtime) {
             return runtime.hostContext().fileWorkers.asioExecutor();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pool);
        auto trace = std::make_shared<Trace>();
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        std::atomic<bool> jobSawRelease{false};
        std::atomic<bool> callerResumed{false};
        std::atomic<bool> callerSawRelease{false};
        {
            HostRuntime runtime(HostRuntime::Options{});
            runtime.startLoop();
            boost::asio::co_spawn(
                runtime.loop().asioExecutor(),
                [&]() -> boost::asio::awaitable<void> {
                    runtime.registry().registerSingleton<TracedService>(
                        std::make_shared<TracedService>(trace));
                    // Like a photograph being written: the job uses the service, and so does its caller.
                    co_await core::offload(c.executor(runtime), [&] {
                        trace->waiting = true;
                        opened.wait();
                        jobSawRelease = trace->released.load();
                    });
                    callerSawRelease = trace->released.load();
                    callerResumed = true;
                },
                boost::asio::detached);
            while (!trace->waiting) {
                std::this_thread::yield();
            }

            std::thread ending([&] { runtime.shutDown(); });
            // However long the job takes, nothing is released under it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(trace->released);
            gate.set_value();
            ending.join();
            EXPECT_TRUE(trace->released);
        }
        EXPECT_FALSE(jobSawRelease);
        EXPECT_TRUE(callerResumed);
        EXPECT_FALSE(callerSawRelease);
    }
}

TEST(HostRuntimeTest, StoppingTheServicesCancelsARegenerationUnderWay) {
    HostRuntime runtime(HostRuntime::Options{});
    runtime.startLoop();
    auto regeneration = std::make_shared<test::FakeRegenerationService>();
    std::atomic<bool> ended{false};
    core::Subscription progress;
    boost::asio::co_spawn(
        runtime.loop().asioExecutor(),
        [&]() -> boost::asio::awaitable<void> {
            runtime.registry().registerSingleton<image_processing::IRegenerationService>(regeneration);
            auto run = regeneration->regenerateAllImages(image_processing::RegenerationType::both, false);
            core::Listener<image_processing::RegenerationProgressEntity> listener;
            listener.onDone = [&] {
                ended = true;
            };
            progress = run->listen(listener, runtime.loop().executor());
            co_return;
        },
        boost::asio::use_future)
        .get();

    boost::asio::co_spawn(runtime.loop().asioExecutor(), runtime.stopServices([](std::exception_ptr) {}),
                          boost::asio::use_future)
        .get();
    boost::asio::post(runtime.loop().asioExecutor(), boost::asio::use_future([] {})).get();
    EXPECT_TRUE(ended);
    runtime.shutDown();
}

// Start-up may fail before any service is made; the program still ends through stopServices.
TEST(HostRuntimeTest, StoppingServicesThatWereNeverMadeDoesNothing) {
    HostRuntime runtime(HostRuntime::Options{});
    runtime.startLoop();
    bool serverStopFailed = false;
    runtime.stopServicesAndWait([&](std::exception_ptr) { serverStopFailed = true; });
    EXPECT_FALSE(serverStopFailed);
}

} // namespace
} // namespace orvane::host
