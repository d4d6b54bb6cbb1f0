/*
 * Drives AppcastUpdaterPlugin through its BinaryMessenger channel. Each test sends method calls
 * and spins the Qt event loop until the reply comes; for checks it also waits until the fake
 * presenter has recorded an outcome. Feeds are written as files in a temporary folder and handed
 * over as file URLs. The fixture's plugin runs as 1.0.0 build 1, and one QCoreApplication serves
 * the whole suite. A last test checks that LogUpdateCheckPresenter writes outcomes to the log.
 */
#include "plugin/updater/appcast_updater_plugin.h"

#include "host/common/qt_main_thread_executor.h"
#include "plugin/updater/log_update_check_presenter.h"

#include "support/features/log/domain/fake_log_repository.h"
#include "support/plugin/updater/fake_update_check_presenter.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace orvane::core;
using orvane::test::TempDir;
using orvane::updater::AppcastUpdaterPlugin;
using orvane::updater::UpdateCheckOutcome;

namespace {

const char* kFeed = R"(<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><item><title>1.2.0</title>
<enclosure url="https://example.com/Orvane-1.2.0.zip" sparkle:version="5" sparkle:shortVersionString="1.2.0"/>
</item></channel></rss>)";

class AppcastUpdaterPluginTest : public ::testing::Test {
protected:
    // QCoreApplication keeps argc and argv by reference, so they are statics that outlive it; one
    // instance serves the suite because only one may exist at a time.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "appcast_updater_plugin_test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app.reset(); }

    // Each test gets a new messenger and plugin, so the handler is registered again for every
    // test.
    void SetUp() override { plugin.registerWith(messenger, mainThread); }

    // Sends a call and runs the Qt event loop until it is answered.
    MethodReply call(const std::string& method, Value arguments = {}) {
        std::optional<MethodReply> reply;
        messenger.send(AppcastUpdaterPlugin::kChannelName, MethodCall{method, std::move(arguments)},
                       [&](MethodReply r) { reply = std::move(r); });
        spinUntil([&] { return reply.has_value(); });
        return std::move(*reply);
    }
    // Runs events in slices of at most 20 ms until done or ten seconds pass, then returns done()
    // so a caller can assert that the wait did not time out.
    bool spinUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }
    static Value args(const char* key, Value value) {
        ValueMap map;
        map[key] = std::move(value);
        return map;
    }
    std::string feedFile(const std::string& content) {
        // Every call overwrites the same appcast.xml, so a test can swap the feed's content and
        // set its URL again.
        orvane::test::writeFile(tmp / "appcast.xml", content);
        return QUrl::fromLocalFile(QString::fromStdString((tmp / "appcast.xml").string()))
            .toString()
            .toStdString();
    }
    // A check as the settings page asks for it, and its outcome.
    UpdateCheckOutcome userCheck() {
        // The reply to checkForUpdates is only a Value and the outcome reaches the presenter
        // later, so the wait is for one more outcome than there was before the call.
        const auto before = presenter.outcomes.size();
        EXPECT_TRUE(std::holds_alternative<Value>(call("checkForUpdates", args("inBackground", false))));
        EXPECT_TRUE(spinUntil([&] { return presenter.outcomes.size() > before; }));
        return presenter.outcomes.back();
    }

    static inline std::unique_ptr<QCoreApplication> app;
    TempDir tmp;
    BinaryMessenger messenger;
    orvane::host::QtMainThreadExecutor mainThread;
    orvane::test::FakeUpdateCheckPresenter presenter;
    // Outcomes show versions as short version and build joined by '+', here 1.0.0+1.
    AppcastUpdaterPlugin plugin{presenter, "1.0.0", "1"};
};

TEST_F(AppcastUpdaterPluginTest, ANewerReleaseInTheFeedIsReportedWithItsLink) {
    call("setFeedURL", args("feedURL", Value(feedFile(kFeed))));
    const auto outcome = userCheck();
    EXPECT_EQ(outcome.kind, UpdateCheckOutcome::Kind::updateAvailable);
    EXPECT_TRUE(outcome.userInitiated);
    // The item's short version 1.2.0 and build 5, both from the enclosure attributes, give
    // 1.2.0+5.
    EXPECT_EQ(outcome.newVersion, "1.2.0+5");
    EXPECT_EQ(outcome.currentVersion, "1.0.0+1");
    EXPECT_EQ(outcome.link, "https://example.com/Orvane-1.2.0.zip");
}

TEST_F(AppcastUpdaterPluginTest, TheRunningReleaseIsUpToDate) {
    // A second plugin, running exactly the feed's 1.2.0 build 5, is registered on the same channel
    // after the fixture's one, and the check is expected to reach it and report up to date.
    AppcastUpdaterPlugin current(presenter, "1.2.0", "5");
    current.registerWith(messenger, mainThread);
    call("setFeedURL", args("feedURL", Value(feedFile(kFeed))));
    EXPECT_EQ(userCheck().kind, UpdateCheckOutcome::Kind::upToDate);
}

TEST_F(AppcastUpdaterPluginTest, AnUnreachableOrBrokenFeedIsAFailedCheck) {
    // A file URL to a file that was never written, so the fetch fails and the outcome carries a
    // message.
    call("setFeedURL",
         args("feedURL", Value(QUrl::fromLocalFile(QString::fromStdString((tmp / "none.xml").string()))
                                   .toString()
                                   .toStdString())));
    auto outcome = userCheck();
    EXPECT_EQ(outcome.kind, UpdateCheckOutcome::Kind::failed);
    EXPECT_FALSE(outcome.message.empty());

    // A feed that can be read but does not parse also fails, with a message naming an unreadable
    // appcast.
    call("setFeedURL", args("feedURL", Value(feedFile("<rss><channel><item>"))));
    outcome = userCheck();
    EXPECT_EQ(outcome.kind, UpdateCheckOutcome::Kind::failed);
    EXPECT_NE(outcome.message.find("Unreadable appcast"), std::string::npos);
}

TEST_F(AppcastUpdaterPluginTest, WithoutAFeedNothingIsFetchedAndTheUserIsTold) {
    // No setFeedURL call came first, so the check ends as noFeed.
    const auto outcome = userCheck();
    EXPECT_EQ(outcome.kind, UpdateCheckOutcome::Kind::noFeed);
    EXPECT_TRUE(outcome.userInitiated);
}

TEST_F(AppcastUpdaterPluginTest, ABackgroundCheckIsMarkedAsSuch) {
    call("setFeedURL", args("feedURL", Value(feedFile(kFeed))));
    // The reply arrives before the outcome, so the test waits for the presenter separately.
    call("checkForUpdates", args("inBackground", true));
    ASSERT_TRUE(spinUntil([&] { return !presenter.outcomes.empty(); }));
    EXPECT_FALSE(presenter.outcomes[0].userInitiated);
}

TEST_F(AppcastUpdaterPluginTest, TheIntervalSchedulesChecks) {
    // The interval starts at zero seconds; an integer sets it in seconds and zero sets it back.
    EXPECT_EQ(plugin.scheduledCheckInterval(), std::chrono::seconds(0));
    EXPECT_TRUE(
        std::holds_alternative<Value>(call("setScheduledCheckInterval", args("interval", Value(3600)))));
    EXPECT_EQ(plugin.scheduledCheckInterval(), std::chrono::seconds(3600));
    call("setScheduledCheckInterval", args("interval", Value(0)));
    EXPECT_EQ(plugin.scheduledCheckInterval(), std::chrono::seconds(0));
}

TEST_F(AppcastUpdaterPluginTest, BadArgumentsAndUnknownMethodsAreRefused) {
    // Refused in turn: no argument map, a non-string URL, a string with no scheme, and an interval
    // given as a string.
    for (const auto& [method, arguments] :
         {std::pair{"setFeedURL", Value()}, std::pair{"setFeedURL", args("feedURL", Value(3))},
          std::pair{"setFeedURL", args("feedURL", Value("no scheme here"))},
          std::pair{"setScheduledCheckInterval", args("interval", Value("3600"))}}) {
        const auto reply = call(method, arguments);
        const auto* error = std::get_if<ErrorReply>(&reply);
        ASSERT_NE(error, nullptr) << method << " " << arguments.toString();
        EXPECT_EQ(error->code, "invalid_arguments");
    }
    // None of the refused calls left a feed URL behind.
    EXPECT_TRUE(plugin.feedUrl().isEmpty());
    // An unknown method gets a not-implemented reply rather than an error.
    EXPECT_TRUE(std::holds_alternative<NotImplementedReply>(call("installUpdate")));
}

TEST(LogUpdateCheckPresenterTest, OutcomesGoToTheLog) {
    orvane::test::FakeLogRepository log;
    orvane::updater::LogUpdateCheckPresenter presenter(log);
    UpdateCheckOutcome available;
    available.kind = UpdateCheckOutcome::Kind::updateAvailable;
    available.currentVersion = "1.0.0+1";
    available.newVersion = "1.2.0+5";
    available.link = "https://example.com/a.zip";
    presenter.showUpdateCheckOutcome(available);
    UpdateCheckOutcome failed;
    failed.kind = UpdateCheckOutcome::Kind::failed;
    failed.message = "Host not found";
    presenter.showUpdateCheckOutcome(failed);

    // An available update is logged as info and a failed check as a warning, each after the
    // "[DEBUG] AppcastUpdaterPlugin: " prefix.
    EXPECT_TRUE(log.has("info", "[DEBUG] AppcastUpdaterPlugin: Update available: 1.2.0+5 (running 1.0.0+1), "
                                "https://example.com/a.zip"));
    EXPECT_TRUE(log.has("warning", "[DEBUG] AppcastUpdaterPlugin: Update check failed: Host not found"));
}

} // namespace
