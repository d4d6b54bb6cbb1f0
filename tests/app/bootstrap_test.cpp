/*
 * Tests Bootstrap's start-up against real in-process parts: an app loop, one-thread worker pools,
 * a binary messenger, in-memory preferences and a temporary log folder. Each test runs main on the
 * loop. It then inspects registry services through onLoop, which runs a function on the loop and
 * returns its value, and reads the log file after flushing it. The auto-start delay is cut to 300
 * ms so a test can watch the server wait and then start. TearDown stops the server only if it was
 * made, and clears the loop's error handler before stopping the loop.
 */
#include "app/bootstrap.h"

#include "core/async/spawn.h"
#include "core/errors/errors.h"
#include "core/services/auto_start_web_service_state_service.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/log/domain/i_log_repository.h"

#include "support/async_test_support.h"
#include "support/channel_call_recorder.h"
#include "support/core/preferences/in_memory_preferences.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runOn;

namespace {

class BootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sets the bookmark channel's answer to "startAccessing" calls to true.
        bookmarks.answerValue("startAccessing", core::Value(true));
        bootstrap.installGuardedScope();
        loop.start();
    }
    void TearDown() override {
        // The registry is touched only on the loop, and isMade avoids making the server service
        // just to stop it.
        runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<void> {
            if (registry.isMade<api::ApiServerService>()) {
                co_await registry.get<api::ApiServerService>().stop();
            }
            loop.setUnhandledErrorHandler({});
        }());
        loop.stop();
    }

    void runMain(std::function<void()> showUi = {}) {
        runOn(loop.asioExecutor(), bootstrap.main(std::move(showUi)));
    }

    template <class F> auto onLoop(F f) {
        // runOn returns the coroutine's result, so it waits for f to finish on the loop; that is
        // why f may be captured by reference.
        return runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<decltype(f())> {
            co_return f();
        }());
    }

    std::string logText() {
        onLoop([&] {
            registry.get<log::ILogRepository>().flush();
            // The 0 is only a value for onLoop to return and is ignored.
            return 0;
        });
        // Read after the flush, so the file holds every record logged so far.
        return orvane::test::readFile(tmp / "logs" / "main.log");
    }

    bool serverRunning() {
        return onLoop([&] { return registry.get<api::ApiServerService>().isRunning(); });
    }

    orvane::test::TempDir tmp;
    core::AppLoop loop;
    core::ImageWorkers workers{1};
    core::FileWorkers fileWorkers{1};
    core::BinaryMessenger messenger;
    core::InMemoryPreferences preferences;
    // apiPort starts at 0; the port-taken test sets it again before main runs.
    core::HostContext host{messenger, loop, workers, fileWorkers, preferences, tmp / "logs", 0};
    core::ServiceRegistry registry;
    // A short delay keeps the tests quick, yet it is long enough to observe the waiting state.
    app::Bootstrap bootstrap{registry, host, {.autoStartDelay = 300ms}};
    test::ChannelCallRecorder bookmarks{messenger, "orvane_server_app/macos_security_scoped_bookmark",
                                        workers.executor()};
};

TEST_F(BootstrapTest, WithoutASourceFolderNothingStartsAndNoStartIsAnnounced) {
    runMain();
    // Records whether the state was ever true, since checking only at the end would miss a brief
    // true followed by false.
    std::atomic<bool> everTrue{false};
    auto subscription = onLoop([&] {
        return registry.get<core::AutoStartWebServiceStateService>().listen(
            [&](bool value) { everTrue = everTrue || value; }, workers.executor());
    });
    // Awaited directly, so by the next line the set-up has finished and any announcement would
    // already have been heard.
    runOn(loop.asioExecutor(), bootstrap.setupAutoStartWebService());
    EXPECT_FALSE(everTrue);
    EXPECT_FALSE(serverRunning());
    EXPECT_TRUE(bookmarks.calls().empty()) << "no folder, so no access was asked for";
}

TEST_F(BootstrapTest, WithASourceFolderTheServerStartsAfterTheDelayWhileTheStartIsAnnounced) {
    preferences.setString("source_folder_path", tmp.path().string());
    bool uiShown = false;
    runMain([&] { uiShown = true; });
    EXPECT_TRUE(uiShown);

    // The automatic start was spawned by main and is now waiting: a third of its delay passes without
    // the server starting.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(
        onLoop([&] { return registry.get<core::AutoStartWebServiceStateService>().isAutoStarting(); }));
    EXPECT_FALSE(serverRunning());

    // The generous limit covers the remaining delay plus the server's own start.
    EXPECT_TRUE(test::eventually([&] { return serverRunning(); }, 10s));
    EXPECT_TRUE(test::eventually([&] {
        return !onLoop(
            [&] { return registry.get<core::AutoStartWebServiceStateService>().isAutoStarting(); });
    }));
    EXPECT_NE(logText().find("│ Webservice démarré automatiquement avec succès"), std::string::npos);
}

TEST_F(BootstrapTest, APortAlreadyTakenIsLoggedAndLeavesTheServerStopped) {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port; the acceptor holds it bound and listening for the
    // whole test, and the server is then pointed at it.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("0.0.0.0"), 0});
    host.apiPort = taken.local_endpoint().port();
    preferences.setString("source_folder_path", tmp.path().string());
    runMain();
    // Awaited directly, so the failed start has been handled and logged before the checks.
    runOn(loop.asioExecutor(), bootstrap.setupAutoStartWebService());
    EXPECT_FALSE(serverRunning());
    EXPECT_FALSE(
        onLoop([&] { return registry.get<core::AutoStartWebServiceStateService>().isAutoStarting(); }));
    auto text = logText();
    EXPECT_NE(text.find("│ Erreur lors du démarrage automatique du webservice\n"), std::string::npos) << text;
}

TEST_F(BootstrapTest, AFailingStartAtLoginSetUpIsLoggedAndTheStartUpGoesOn) {
    // No host answers "launch_at_startup" here.
    bool uiShown = false;
    runMain([&] { uiShown = true; });
    EXPECT_TRUE(uiShown);
    // The error is logged, yet showUi still ran, so the start-up went on past the failure.
    EXPECT_NE(logText().find("│ Erreur lors du setup launch at startup (non bloquante)"), std::string::npos);
}

TEST_F(BootstrapTest, ErrorsEscapingWorkOnTheLoopAndChannelHandlersAreLogged) {
    runMain();
    onLoop([&] {
        // An error escaping a task spawned on the loop, expected in the log under "Unhandled
        // error" with its message.
        core::spawnGuarded(loop.asioExecutor(), []() -> boost::asio::awaitable<void> {
            throw core::StateError("lost in a task");
            co_return;
        }());
        return 0;
    });
    // A handler that throws on the worker executor, expected in the log under "Dispatcher error".
    messenger.setMethodCallHandler(
        "throwing", &workers.executor(),
        [](const core::MethodCall&, core::MethodResult) { throw core::StateError("lost in a handler"); });
    messenger.send("throwing", {"m", {}}, [](core::MethodReply) {});
    // Both errors are logged, each in its own record.
    EXPECT_TRUE(test::eventually([&] {
        const auto text = logText();
        return text.find("│ Bad state: lost in a task") != std::string::npos &&
               text.find("│ Bad state: lost in a handler") != std::string::npos;
    }));
    auto text = logText();
    EXPECT_NE(text.find("│ Bad state: lost in a task"), std::string::npos) << text;
    EXPECT_NE(text.find("│ Unhandled error"), std::string::npos);
    EXPECT_NE(text.find("│ Bad state: lost in a handler"), std::string::npos);
    EXPECT_NE(text.find("│ Dispatcher error"), std::string::npos);
    // The loop is still serving.
    EXPECT_EQ(onLoop([] { return 7; }), 7);
}

} // namespace
