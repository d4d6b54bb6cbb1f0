#pragma once
// Updates: keeps the update channel ("stable" or "beta") in the preferences and points the updater
// plug-in, over its method channel, at that channel's appcast feed. The feed lives in a storage
// bucket whose download address and name are deployment settings; while either is empty no feed is
// set and no check is made.
#include "core/channels/method_channel.h"
#include "core/preferences/i_preferences.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::core {

class AutoUpdaterService {
public:
    // The updater plug-in's channel and its three methods: "setFeedURL" {"feedURL": text},
    // "setScheduledCheckInterval" {"interval": seconds}, "checkForUpdates" {"inBackground": bool}.
    static constexpr const char* kChannelName = "orvane/auto_updater";
    static constexpr const char* kChannelPreference = "update_channel";
    static constexpr const char* kFeedBaseUrlPreference = "update_feed_base_url";
    static constexpr const char* kFeedBucketPreference = "update_feed_bucket";
    static constexpr std::int64_t kCheckIntervalSeconds = 3600;

    AutoUpdaterService(BinaryMessenger& messenger, IPreferences& preferences);

    // Points the updater at the feed, asks for a check every hour and for one check now in the
    // background. Does nothing while the feed settings are empty.
    boost::asio::awaitable<void> setup();
    // The stored channel as stored, or "stable" when none is.
    boost::asio::awaitable<std::string> getChannel();
    // Stores "stable" or "beta"; anything else is an ArgumentError and nothing is stored. The feed is
    // not changed: callers follow with updateFeedUrl.
    boost::asio::awaitable<void> setChannel(std::string channel);
    // Gives the updater the current channel's feed address; false (and no call) while the feed
    // settings are empty.
    boost::asio::awaitable<bool> updateFeedUrl();
    // A check at once; the settings page asks with inBackground false, and the updater shows the outcome.
    boost::asio::awaitable<void> checkForUpdates(bool inBackground);

    // The feed address of a channel, or nothing while the feed settings are empty.
    std::optional<std::string> feedUrlFor(const std::string& channel);
    // Download base, "/v0/b/", bucket, "/o/", the encoded "server/mac/<channel>/latest/appcast.xml",
    // "?alt=media".
    static std::string buildFeedUrl(std::string_view baseUrl, std::string_view bucket,
                                    std::string_view channel);
    // Percent-encodes every byte outside the unreserved set (letters, digits, "-", ".", "_", "~").
    static std::string encodeUriComponent(std::string_view text);

private:
    MethodChannel channel_;
    IPreferences& preferences_;
};

} // namespace orvane::core
