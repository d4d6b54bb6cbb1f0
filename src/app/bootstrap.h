#pragma once
// The start-up sequence of the application logic, run on the app loop once a host has its threads
// and channels ready: build the services, hook every uncaught error into the log, set up the updater
// and start at login, then (while the host shows its window) start the API server by itself after a
// delay when a source folder is set.
#include "core/di/host_context.h"
#include "core/di/service_registry.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace orvane::app {

class Bootstrap {
public:
    struct Options {
        // How long the automatic start waits after launch.
        std::chrono::milliseconds autoStartDelay{15000};
        // The headless host answers no start-at-login channel: it leaves that step out.
        bool setupLaunchAtStartup = true;
        // Start the server by itself after the delay (the desktop); the headless host starts it at once.
        bool autoStartWebService = true;
    };

    Bootstrap(core::ServiceRegistry& registry, core::HostContext& host, Options options);

    // Installs the guarded scope: an error that escapes any work on the app loop is logged as
    // "Unhandled error" and the loop keeps running. Call before posting any work.
    void installGuardedScope();

    // Builds the services, installs the dispatcher error hook, sets up the updater and start at login,
    // runs `showUserInterface` (on the app loop: it must only post to the host's thread) and starts the
    // automatic start without waiting for it.
    boost::asio::awaitable<void> main(std::function<void()> showUserInterface);

    boost::asio::awaitable<void> setupAutoUpdater();
    boost::asio::awaitable<void> setupLaunchAtStartup();
    // Waits, then starts the server when a source folder is set; logs its own failure, never throws
    // past its logging.
    boost::asio::awaitable<void> setupAutoStartWebService();

private:
    core::ServiceRegistry& registry_;
    core::HostContext& host_;
    Options options_;
};

} // namespace orvane::app
