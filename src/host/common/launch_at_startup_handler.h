#pragma once
// The host's end of the "launch_at_startup" channel: starting the program when the user logs in, as an
// XDG autostart entry ($XDG_CONFIG_HOME/autostart/orvane-serveur.desktop, ~/.config by default).
// The entry is looked at afresh on every call, so a change made outside the program (a session
// settings tool removing or hiding the entry) shows at the next call.
//
// Calls are answered on the executor given at registration (the host's main thread).
#include "core/channels/binary_messenger.h"
#include "core/channels/channel_registration.h"

#include <filesystem>
#include <memory>
#include <string>

namespace orvane::host {

class LaunchAtStartupHandler {
public:
    static constexpr const char* kChannelName = "launch_at_startup";
    static constexpr const char* kEntryFileName = "orvane-serveur.desktop";

    // `executablePath` is what the entry starts; `autostartFolder` is where the entry lives (see
    // defaultAutostartFolder()).
    LaunchAtStartupHandler(std::filesystem::path executablePath, std::filesystem::path autostartFolder);
    LaunchAtStartupHandler(const LaunchAtStartupHandler&) = delete;
    LaunchAtStartupHandler& operator=(const LaunchAtStartupHandler&) = delete;

    // $XDG_CONFIG_HOME/autostart when that variable holds an absolute path, else ~/.config/autostart.
    static std::filesystem::path defaultAutostartFolder();

    // Installs the channel handler; calls run on `executor`, which must outlive the registration.
    void registerWith(core::BinaryMessenger& messenger, core::IExecutor& executor);

    void handleMethodCall(const core::MethodCall& call, core::MethodResult result);

    // Whether the entry exists and is not hidden ("Hidden=true" in its [Desktop Entry] group).
    bool isEnabled() const;
    // Writes the entry (enabled) or removes it (disabled).
    void setEnabled(bool enabled);

    std::filesystem::path entryPath() const { return autostartFolder_ / kEntryFileName; }

private:
    std::string entryText() const;

    std::filesystem::path executablePath_;
    std::filesystem::path autostartFolder_;
    // Last: removed first, before anything a call uses.
    core::ChannelRegistration registration_;
};

} // namespace orvane::host
