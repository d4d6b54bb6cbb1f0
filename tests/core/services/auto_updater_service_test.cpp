/*
 * Tests AutoUpdaterService against a ChannelCallRecorder on the "orvane/auto_updater" channel,
 * which records each method call with its arguments. The service reads the feed base, bucket and
 * channel from InMemoryPreferences, builds the feed address from them and sends it with
 * setFeedURL; setup then schedules checks and starts a background check. The loop is started in
 * SetUp and stopped in TearDown, and run() waits on it for each coroutine of the service.
 */
#include "core/services/auto_updater_service.h"

#include "core/async/app_loop.h"
#include "core/async/image_workers.h"
#include "core/errors/errors.h"
#include "support/core/preferences/in_memory_preferences.h"

#include "support/async_test_support.h"
#include "support/channel_call_recorder.h"

#include <gtest/gtest.h>

using namespace orvane::core;
using orvane::test::ChannelCallRecorder;
using orvane::test::runOn;

namespace {

constexpr const char* kBase = "https://storage.example.com";
constexpr const char* kBucket = "orvane-updates.appspot.com";

class AutoUpdaterServiceTest : public ::testing::Test {
protected:
    void SetUp() override { loop.start(); }
    void TearDown() override { loop.stop(); }

    void configureFeed(const std::string& base = kBase, const std::string& bucket = kBucket) {
        preferences.setString("update_feed_base_url", base);
        preferences.setString("update_feed_bucket", bucket);
    }
    template <class T> T run(boost::asio::awaitable<T> work) {
        return runOn(loop.asioExecutor(), std::move(work));
    }
    std::string feedSent(std::size_t index = 0) {
        auto calls = updater.calls();
        EXPECT_GT(calls.size(), index);
        EXPECT_EQ(calls.at(index).method, "setFeedURL");
        // Reads the feedURL string of the index-th recorded call; with too few calls the failure
        // is reported and at() then throws.
        return *calls.at(index).arguments.get<ValueMap>()->at("feedURL").get<std::string>();
    }

    AppLoop loop;
    ImageWorkers workers{1};
    BinaryMessenger messenger;
    InMemoryPreferences preferences;
    ChannelCallRecorder updater{messenger, "orvane/auto_updater", workers.executor()};
    AutoUpdaterService service{messenger, preferences};
};

TEST_F(AutoUpdaterServiceTest, FeedAddressEncodesTheObjectPathOfTheChannel) {
    configureFeed();
    // With no channel stored, "stable" is the default.
    EXPECT_EQ(run(service.getChannel()), "stable");
    EXPECT_TRUE(run(service.updateFeedUrl()));
    // The base, then /v0/b/ and the bucket, then /o/ and the object path
    // server/mac/stable/latest/appcast.xml with each slash as %2F, then ?alt=media.
    EXPECT_EQ(feedSent(0), "https://storage.example.com/v0/b/orvane-updates.appspot.com/o/"
                           "server%2Fmac%2Fstable%2Flatest%2Fappcast.xml?alt=media");

    run(service.setChannel("beta"));
    EXPECT_EQ(preferences.getString("update_channel"), "beta");
    EXPECT_TRUE(run(service.updateFeedUrl()));
    EXPECT_EQ(feedSent(1), "https://storage.example.com/v0/b/orvane-updates.appspot.com/o/"
                           "server%2Fmac%2Fbeta%2Flatest%2Fappcast.xml?alt=media");
}

TEST_F(AutoUpdaterServiceTest, AnUnknownChannelIsRefusedAndNothingIsStored) {
    run(service.setChannel("beta"));
    try {
        run(service.setChannel("alpha"));
        FAIL() << "no error";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), "Channel must be \"stable\" or \"beta\"");
    }
    // The refused name leaves the stored "beta" as it was.
    EXPECT_EQ(preferences.getString("update_channel"), "beta");
    // Names are matched by case, so "Stable" is refused too.
    EXPECT_THROW(run(service.setChannel("Stable")), ArgumentError);
    EXPECT_EQ(run(service.getChannel()), "beta");
}

TEST_F(AutoUpdaterServiceTest, TheStoredChannelIsReturnedAsStored) {
    preferences.setString("update_channel", "nightly");
    // Reading does not check the name: a stored value outside the two is given back as it is.
    EXPECT_EQ(run(service.getChannel()), "nightly");
}

TEST_F(AutoUpdaterServiceTest, SetupPointsTheUpdaterAtTheFeedSchedulesHourlyChecksAndChecksInTheBackground) {
    configureFeed();
    run(service.setup());
    const auto calls = updater.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, "setFeedURL");
    EXPECT_EQ(calls[1].method, "setScheduledCheckInterval");
    // 3600 seconds, one check an hour.
    EXPECT_EQ(calls[1].arguments.get<ValueMap>()->at("interval"), Value(3600));
    EXPECT_EQ(calls[2].method, "checkForUpdates");
    EXPECT_EQ(calls[2].arguments.get<ValueMap>()->at("inBackground"), Value(true));
}

TEST_F(AutoUpdaterServiceTest, NothingIsAskedOfTheUpdaterWhileTheFeedSettingsAreEmpty) {
    // Either setting empty is enough for setup, updateFeedUrl and feedUrlFor to do nothing.
    for (auto [base, bucket] : {std::pair{"", ""}, std::pair{kBase, ""}, std::pair{"", kBucket}}) {
        configureFeed(base, bucket);
        run(service.setup());
        EXPECT_FALSE(run(service.updateFeedUrl()));
        EXPECT_FALSE(service.feedUrlFor("stable").has_value());
    }
    EXPECT_TRUE(updater.calls().empty());
}

TEST_F(AutoUpdaterServiceTest, AFailureOfTheUpdaterReachesTheCallerAndStopsTheSetup) {
    configureFeed();
    updater.answerError("setFeedURL", "invalid_arguments", "Invalid feed URL");
    EXPECT_THROW(run(service.setup()), PlatformException);
    // Only setFeedURL was called: the error stops setup before the interval and the check.
    EXPECT_EQ(updater.methods(), std::vector<std::string>{"setFeedURL"});
}

TEST_F(AutoUpdaterServiceTest, AUserCheckIsNotInTheBackground) {
    // No feed is configured here, yet the check is still passed to the updater.
    run(service.checkForUpdates(false));
    const auto calls = updater.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments.get<ValueMap>()->at("inBackground"), Value(false));
}

TEST(AutoUpdaterServiceEncoding, EveryCharacterOutsideTheUnreservedSetIsPercentEncoded) {
    EXPECT_EQ(AutoUpdaterService::encodeUriComponent("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(AutoUpdaterService::encodeUriComponent("a b/c?d&e"), "a%20b%2Fc%3Fd%26e");
    // é is encoded as its two UTF-8 bytes, and !*'() are encoded as well.
    EXPECT_EQ(AutoUpdaterService::encodeUriComponent("é!*'()"), "%C3%A9%21%2A%27%28%29");
}

} // namespace
