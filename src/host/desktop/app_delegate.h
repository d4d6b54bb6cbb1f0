#pragma once
// AppDelegate: the desktop program's life. On the host runtime it adds the window, the start-at-login
// channel and the updater's dialogs; it registers the plug-ins, runs the start-up sequence and, once
// the window is closed (or SIGTERM or SIGINT comes, as at a log-out or from a service manager),
// stops the API server and writes out the log before the process ends.
#include "app/presentation/ui_application.h"
#include "host/common/host_runtime.h"
#include "host/common/launch_at_startup_handler.h"
#include "host/desktop/main_window.h"
#include "host/desktop/update_check_dialog_presenter.h"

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
    // Outlives the updater plug-in, which the runtime holds.
    UpdateCheckDialogPresenter updatePresenter_;
    HostRuntime runtime_;
    LaunchAtStartupHandler launchAtStartup_;
    std::unique_ptr<MainWindow> window_;
    // The wait for SIGTERM and SIGINT on the app loop; released before the runtime.
    struct StopSignals;
    std::unique_ptr<StopSignals> stopSignals_;
    int exitCode_ = 0;
};

} // namespace orvane::host
