#pragma once
// HostRuntime: what both programs run the application logic on. It owns the messenger, the
// preferences, the main-thread executor, the app loop, the image and file workers, the host context,
// the service registry and the start-up sequence; it registers the plug-ins and the bookmark channel,
// and ends everything in one order (shutDown). Each program keeps its arguments, signals, window and
// own channels.
//
// Made and driven on the Qt main thread, after the application object; the services it holds are
// made, used and released as shutDown describes.
#include "app/bootstrap.h"
#include "core/api_port.h"
#include "core/async/app_loop.h"
#include "core/async/file_workers.h"
#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "core/di/host_context.h"
#include "core/di/service_registry.h"
#include "core/preferences/qsettings_preferences.h"
#include "host/common/qt_main_thread_executor.h"
#include "host/common/register_generated_plugins.h"
#include "host/common/security_scoped_bookmark_manager.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace orvane::host {

class HostRuntime {
public:
    struct Options {
        std::uint16_t apiPort = core::kDefaultApiPort;
        // Also print every log record on standard error.
        bool mirrorLogToStderr = false;
        app::Bootstrap::Options startUp;
    };

    explicit HostRuntime(Options options);
    // Ends what shutDown has not ended yet.
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    core::BinaryMessenger& messenger() { return messenger_; }
    core::IPreferences& preferences() { return preferences_; }
    QtMainThreadExecutor& mainThread() { return mainThread_; }
    core::AppLoop& loop() { return loop_; }
    core::ImageWorkers& workers() { return workers_; }
    core::HostContext& hostContext() { return hostContext_; }
    // Only on the app loop, until shutDown.
    core::ServiceRegistry& registry() { return *registry_; }

    // Registers the plug-ins (RegisterGeneratedPlugins), answered on the main thread; the updater
    // reports to `updatePresenter`, which must outlive this runtime.
    void registerPlugins(updater::IUpdateCheckPresenter& updatePresenter);
    // Installs the bookmark channel for the life of the runtime. Before the loop starts: the logic asks
    // for the source folder during start-up.
    void registerBookmarkChannel();

    // Installs the guarded scope (an error escaping work on the app loop is logged) and starts the app
    // loop's thread.
    void startLoop();
    // The start-up sequence, run on the app loop while the main thread answers the channels it calls.
    boost::asio::awaitable<void> startUp(std::function<void()> showUserInterface);

    // On the app loop, where a program's life ends: stops the API server (it takes no request any
    // more and lets those in flight finish, within its grace period; a failure goes to
    // `onServerStopFailure` at once, and the rest still runs), cancels a regeneration run, lets the
    // start-up repair finish the photograph under way, and writes the log out. Each step only for a service
    // that was made.
    boost::asio::awaitable<void> stopServices(std::function<void(std::exception_ptr)> onServerStopFailure);
    // The same from the main thread, waiting for it while delivering what is posted to this thread;
    // rethrows any other failure.
    void stopServicesAndWait(std::function<void(std::exception_ptr)> onServerStopFailure);

    // From the main thread once its event loop has ended: lets the file and image workers finish their
    // jobs, stops the app loop and releases the services. Runs once; the destructor runs it when the
    // program has not.
    void shutDown();

private:
    QtMainThreadExecutor mainThread_;
    core::BinaryMessenger messenger_;
    core::QSettingsPreferences preferences_;
    core::ImageWorkers workers_;
    core::FileWorkers fileWorkers_;
    core::AppLoop loop_;
    core::HostContext hostContext_;
    // Released by shutDown, before the loop and the workers it uses are destroyed.
    std::unique_ptr<core::ServiceRegistry> registry_ = std::make_unique<core::ServiceRegistry>();
    app::Bootstrap bootstrap_;
    SecurityScopedBookmarkManager bookmarks_;
    std::unique_ptr<PluginRegistry> plugins_;
    bool shutDown_ = false;
};

} // namespace orvane::host
