/*
 * Drives the updater plug-in through method-channel calls, with the update channel and feed
 * settings read from the preferences. setup needs a feed address before it schedules or starts any
 * check. The address is built as a percent-encoded object path inside the bucket's download
 * address.
 */
#include "core/services/auto_updater_service.h"

#include "core/errors/errors.h"

namespace orvane::core {

AutoUpdaterService::AutoUpdaterService(BinaryMessenger& messenger, IPreferences& preferences)
    : channel_(messenger, kChannelName), preferences_(preferences) {}

boost::asio::awaitable<void> AutoUpdaterService::setup() {
    // Without a feed, neither the interval nor the first check is sent; both go out only after
    // setFeedURL has been sent.
    if (!co_await updateFeedUrl()) {
        co_return;
    }
    ValueMap interval;
    interval["interval"] = Value(kCheckIntervalSeconds);
    co_await channel_.invokeMethod("setScheduledCheckInterval", std::move(interval));
    co_await checkForUpdates(true);
}

boost::asio::awaitable<std::string> AutoUpdaterService::getChannel() {
    // The stored text is not checked here; only setChannel rejects other values.
    co_return preferences_.getString(kChannelPreference).value_or("stable");
}

boost::asio::awaitable<void> AutoUpdaterService::setChannel(std::string channel) {
    if (channel != "stable" && channel != "beta") {
        throw ArgumentError("Channel must be \"stable\" or \"beta\"");
    }
    preferences_.setString(kChannelPreference, channel);
    co_return;
}

boost::asio::awaitable<bool> AutoUpdaterService::updateFeedUrl() {
    const std::string channel = co_await getChannel();
    const auto feed = feedUrlFor(channel);
    if (!feed) {
        co_return false;
    }
    ValueMap arguments;
    arguments["feedURL"] = Value(*feed);
    co_await channel_.invokeMethod("setFeedURL", std::move(arguments));
    co_return true;
}

boost::asio::awaitable<void> AutoUpdaterService::checkForUpdates(bool inBackground) {
    ValueMap arguments;
    arguments["inBackground"] = Value(inBackground);
    co_await channel_.invokeMethod("checkForUpdates", std::move(arguments));
}

std::optional<std::string> AutoUpdaterService::feedUrlFor(const std::string& channel) {
    // Either setting being absent or empty yields no address.
    const std::string base = preferences_.getString(kFeedBaseUrlPreference).value_or("");
    const std::string bucket = preferences_.getString(kFeedBucketPreference).value_or("");
    if (base.empty() || bucket.empty()) {
        return std::nullopt;
    }
    return buildFeedUrl(base, bucket, channel);
}

std::string AutoUpdaterService::buildFeedUrl(std::string_view baseUrl, std::string_view bucket,
                                             std::string_view channel) {
    const std::string objectPath =
        std::string("server") + "/" + "mac/" + std::string(channel) + "/latest/appcast.xml";
    // For base "base", bucket "b" and channel "beta", the path is encoded as
    // "server%2Fmac%2Fbeta%2Flatest%2Fappcast.xml", giving
    // "base/v0/b/b/o/server%2Fmac%2Fbeta%2Flatest%2Fappcast.xml?alt=media".
    return std::string(baseUrl) + "/v0/b/" + std::string(bucket) + "/o/" + encodeUriComponent(objectPath) +
           "?alt=media";
}

std::string AutoUpdaterService::encodeUriComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then the low one: '/' is 0x2F, giving "%2F". Iterating as
            // unsigned char keeps bytes of 0x80 and above positive, so 0xC3 gives "%C3".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

} // namespace orvane::core
