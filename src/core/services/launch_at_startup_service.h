#pragma once
// Start at login: asks the host, over the "launch_at_startup" channel, whether the program starts
// when the user logs in and switches it; on the very first launch it is switched on by default.
#include "core/channels/method_channel.h"
#include "core/preferences/i_preferences.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>

namespace orvane::core {

class LaunchAtStartupService {
public:
    static constexpr const char* kChannelName = "launch_at_startup";
    static constexpr const char* kInitializedPreference = "launch_at_startup_initialized";

    LaunchAtStartupService(BinaryMessenger& messenger, IPreferences& preferences);

    // Notes the program's executable. On Linux the host's channel does the work (an XDG
    // autostart entry), so nothing else is chosen here.
    boost::asio::awaitable<void> setup();
    // First launch: switch start at login on and remember that it was done. Later launches leave the
    // user's choice alone.
    boost::asio::awaitable<void> ensureDefaultEnabled();
    // The host's answer; fails when it answers no boolean.
    boost::asio::awaitable<bool> isEnabled();
    // Calls the host only when the state differs from `enabled`.
    boost::asio::awaitable<void> setEnabled(bool enabled);

    const std::filesystem::path& executablePath() const { return executablePath_; }

private:
    MethodChannel channel_;
    IPreferences& preferences_;
    std::filesystem::path executablePath_;
};

} // namespace orvane::core
