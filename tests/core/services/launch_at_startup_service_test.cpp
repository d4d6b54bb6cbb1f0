/*
 * Tests LaunchAtStartupService against a recorded "launch_at_startup" channel whose two methods
 * read and set a flag of the fixture. The service asks the host for the current state before
 * switching it, switches only on a difference, and on a first launch turns start at login on and
 * then stores launch_at_startup_initialized in the preferences. Instances that share those
 * preferences stand for later launches.
 */
#include "core/services/launch_at_startup_service.h"

#include "core/async/app_loop.h"
#include "core/async/image_workers.h"
#include "core/errors/errors.h"
#include "support/core/preferences/in_memory_preferences.h"

#include "support/async_test_support.h"
#include "support/channel_call_recorder.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace orvane::core;
using orvane::test::ChannelCallRecorder;
using orvane::test::runOn;

namespace {

// A host whose start-at-login state is a flag the calls read and switch.
class LaunchAtStartupServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop.start();
        host.answer("launchAtStartupIsEnabled",
                    [this](const MethodCall&, MethodResult& r) { r.success(enabled.load()); });
        host.answer("launchAtStartupSetEnabled", [this](const MethodCall& c, MethodResult& r) {
            // The set handler takes setEnabledValue from the argument map and answers success with
            // no value.
            enabled = *c.arguments.get<ValueMap>()->at("setEnabledValue").get<bool>();
            r.success();
        });
    }
    void TearDown() override { loop.stop(); }
    template <class T> T run(boost::asio::awaitable<T> work) {
        return runOn(loop.asioExecutor(), std::move(work));
    }

    AppLoop loop;
    ImageWorkers workers{1};
    BinaryMessenger messenger;
    InMemoryPreferences preferences;
    // Atomic, since the host's handlers and the test body both touch it, possibly from different
    // threads.
    std::atomic<bool> enabled{false};
    ChannelCallRecorder host{messenger, "launch_at_startup", workers.executor()};
    LaunchAtStartupService service{messenger, preferences};
};

TEST_F(LaunchAtStartupServiceTest, TheFirstLaunchSwitchesStartAtLoginOnAndRemembersIt) {
    run(service.setup());
    run(service.ensureDefaultEnabled());
    EXPECT_TRUE(enabled);
    EXPECT_EQ(preferences.getBool("launch_at_startup_initialized"), true);
    const auto calls = host.calls();
    // The first call is the state query; the second switches it on.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].method, "launchAtStartupSetEnabled");
    ValueMap expected;
    expected["setEnabledValue"] = Value(true);
    EXPECT_EQ(calls[1].arguments, Value(expected));
}

TEST_F(LaunchAtStartupServiceTest, LaterLaunchesLeaveTheUsersChoiceAlone) {
    run(service.ensureDefaultEnabled());
    run(service.setEnabled(false)); // the user switches it off
    const auto callsBefore = host.calls().size();

    // A new service over the same preferences stands for the next start; the stored flag makes it
    // leave the host alone.
    LaunchAtStartupService nextLaunch(messenger, preferences);
    run(nextLaunch.ensureDefaultEnabled());
    EXPECT_FALSE(enabled);
    EXPECT_EQ(host.calls().size(), callsBefore) << "nothing is asked of the host";
}

TEST_F(LaunchAtStartupServiceTest, TheHostIsOnlyAskedToSwitchWhenTheStateDiffers) {
    enabled = true;
    run(service.setEnabled(true));
    // States already equal: only the query is made.
    EXPECT_EQ(host.methods(), std::vector<std::string>{"launchAtStartupIsEnabled"});

    run(service.setEnabled(false));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(host.methods(),
              (std::vector<std::string>{"launchAtStartupIsEnabled", "launchAtStartupIsEnabled",
                                        "launchAtStartupSetEnabled"}));
}

TEST_F(LaunchAtStartupServiceTest, AnAnswerThatIsNoBooleanFails) {
    // No value, a string and a number are all refused; only a boolean answer counts.
    for (const Value& answer : {Value(), Value("true"), Value(1)}) {
        host.answerValue("launchAtStartupIsEnabled", answer);
        EXPECT_THROW(run(service.isEnabled()), GeneralError) << answer.toString();
    }
}

TEST_F(LaunchAtStartupServiceTest, AFailingHostLeavesTheFirstLaunchFlagUnset) {
    host.answerError("launchAtStartupSetEnabled", "autostart_error", "Permission denied");
    EXPECT_THROW(run(service.ensureDefaultEnabled()), PlatformException);
    // The flag is stored only after the host has switched successfully, so an unset flag remains
    // for the next launch.
    EXPECT_FALSE(preferences.getBool("launch_at_startup_initialized").has_value());

    BinaryMessenger noHost;
    LaunchAtStartupService withoutHost(noHost, preferences);
    // A messenger with no handler for the channel gives MissingPluginException.
    EXPECT_THROW(run(withoutHost.ensureDefaultEnabled()), MissingPluginException);
    EXPECT_FALSE(preferences.getBool("launch_at_startup_initialized").has_value());
}

} // namespace
