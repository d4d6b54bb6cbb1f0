#pragma once
// AppDelegate: the desktop program's life. It owns the threads, the messenger, the preferences and the
// host's channel handlers, makes the window, registers the plug-ins, runs the start-up sequence and,
// once the window is closed, stops the API server and writes out the log before the process ends.
#include "app/bootstrap.h"
#include "app/presentation/ui_application.h"
#include "core/async/app_loop.h"
#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "core/di/host_context.h"
#include "core/di/service_registry.h"
#include "core/preferences/qsettings_preferences.h"
#include "host/common/launch_at_startup_handler.h"
#include "host/common/qt_main_thread_executor.h"
#include "host/common/security_scoped_bookmark_manager.h"
#include "host/desktop/main_window.h"
#include "host/desktop/register_generated_plugins.h"

#include <memory>

namespace orvane::host {

class AppDelegate {
public:
    explicit AppDelegate(ui::UiApplication& app);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Runs the program until its window is closed; the process's exit code.
    int run();

    MainWindow* window() const { return window_.get(); }

private:
    // On the main thread, once the services are made and set up: the user-interface error hook, then
    // the root view in the window.
    void showUserInterface();
    // After the event loop: the server stops, the log is written out, the services and threads end.
    void shutDown();

    ui::UiApplication& app_;
    QtMainThreadExecutor mainThread_;
    core::BinaryMessenger messenger_;
    core::QSettingsPreferences preferences_;
    core::ImageWorkers workers_;
    core::AppLoop loop_;
    core::HostContext hostContext_;
    // Made, used and released on the app loop.
    std::unique_ptr<core::ServiceRegistry> registry_ = std::make_unique<core::ServiceRegistry>();
    app::Bootstrap bootstrap_;
    LaunchAtStartupHandler launchAtStartup_;
    SecurityScopedBookmarkManager bookmarks_;
    PluginRegistry plugins_;
    std::unique_ptr<MainWindow> window_;
    int exitCode_ = 0;
};

} // namespace orvane::host
