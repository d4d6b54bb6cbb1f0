/*
 * Talks to the host's start-at-login channel: setEnabled reads the current state first and sends
 * only a change, and ensureDefaultEnabled uses a preference flag so that it switches the feature
 * on only once.
 */
#include "core/services/launch_at_startup_service.h"

#include "core/errors/errors.h"

#include <system_error>

namespace orvane::core {

LaunchAtStartupService::LaunchAtStartupService(BinaryMessenger& messenger, IPreferences& preferences)
    : channel_(messenger, kChannelName), preferences_(preferences) {}

boost::asio::awaitable<void> LaunchAtStartupService::setup() {
    std::error_code ec;
    // On failure the error-code overload leaves the path empty instead of throwing.
    executablePath_ = std::filesystem::read_symlink("/proc/self/exe", ec);
    co_return;
}

boost::asio::awaitable<void> LaunchAtStartupService::ensureDefaultEnabled() {
    if (preferences_.getBool(kInitializedPreference).value_or(false)) {
        co_return;
    }
    co_await setEnabled(true);
    // The flag is set only after setEnabled returns, so a throw leaves it unset and the next
    // launch tries again.
    preferences_.setBool(kInitializedPreference, true);
}

boost::asio::awaitable<bool> LaunchAtStartupService::isEnabled() {
    const Value answer = co_await channel_.invokeMethod("launchAtStartupIsEnabled");
    const bool* enabled = answer.get<bool>();
    if (enabled == nullptr) {
        throw GeneralError("launchAtStartupIsEnabled answered no boolean: " + answer.toString());
    }
    co_return *enabled;
}

boost::asio::awaitable<void> LaunchAtStartupService::setEnabled(bool enabled) {
    // A non-boolean answer throws here, before any change is sent.
    if (co_await isEnabled() == enabled) {
        co_return;
    }
    ValueMap arguments;
    arguments["setEnabledValue"] = Value(enabled);
    co_await channel_.invokeMethod("launchAtStartupSetEnabled", std::move(arguments));
}

} // namespace orvane::core
