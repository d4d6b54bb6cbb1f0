#include "host/desktop/app_delegate.h"

#include "app/presentation/main_app.h"
#include "core/errors/errors.h"
#include "features/log/domain/i_log_repository.h"

#include <QCoreApplication>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>

namespace orvane::host {

namespace {

// Written to standard error when the log is not there (yet) to take it.
void printError(const char* what, const std::exception_ptr& error) {
    std::cerr << "orvane-serveur: " << what << ": " << core::describeError(error) << std::endl;
}

} // namespace

struct AppDelegate::StopSignals {
    explicit StopSignals(boost::asio::io_context& context) : set(context, SIGINT, SIGTERM) {}
    boost::asio::signal_set set;
};

AppDelegate::AppDelegate(ui::UiApplication& app)
    : app_(app), runtime_(HostRuntime::Options{}),
      launchAtStartup_(QCoreApplication::applicationFilePath().toStdString(),
                       LaunchAtStartupHandler::defaultAutostartFolder()) {}

AppDelegate::~AppDelegate() = default;

int AppDelegate::run() {
    // The window, its channel and the plug-ins first, then the bookmark channel, as the platform's
    // launch order has it.
    window_ = std::make_unique<MainWindow>();
    launchAtStartup_.registerWith(runtime_.messenger(), runtime_.mainThread());
    updatePresenter_.setWindow(window_.get());
    runtime_.registerPlugins(updatePresenter_);
    runtime_.registerBookmarkChannel();

    // Taken before the loop runs, so that a signal during start-up already ends the program cleanly:
    // as when the window is closed, the event loop ends and shutDown stops the server and the log.
    stopSignals_ = std::make_unique<StopSignals>(runtime_.loop().context());
    stopSignals_->set.async_wait([this](const boost::system::error_code& error, int) {
        if (!error) {
            runtime_.mainThread().post([] { QCoreApplication::quit(); });
        }
    });
    runtime_.startLoop();
    // The start-up sequence runs on the app loop while this thread answers the channels it calls.
    boost::asio::co_spawn(
        runtime_.loop().asioExecutor(),
        runtime_.startUp([this] { runtime_.mainThread().post([this] { showUserInterface(); }); }),
        [this](std::exception_ptr error) {
            if (error) {
                // Without services there is nothing to show: say why and end instead of lingering unseen.
                printError("start-up failed", error);
                core::ServiceRegistry& registry = runtime_.registry();
                if (registry.isMade<log::ILogRepository>()) {
                    registry.get<log::ILogRepository>().logException("Unhandled error", error);
                    registry.get<log::ILogRepository>().flush();
                }
                runtime_.mainThread().post([this] {
                    exitCode_ = 1;
                    QCoreApplication::exit(1);
                });
            }
        });

    const int code = app_.exec();
    shutDown();
    return exitCode_ != 0 ? exitCode_ : code;
}

void AppDelegate::showUserInterface() {
    // Made during start-up and never released before the loop ends; only posted to from here.
    log::ILogRepository& log = runtime_.registry().get<log::ILogRepository>();
    app_.installErrorHook(log, runtime_.loop().executor());
    updatePresenter_.setLog(log, runtime_.loop().executor());

    ui::UiContext context;
    context.appLoop = runtime_.loop().asioExecutor();
    context.registry = &runtime_.registry();
    context.mainThread = &runtime_.mainThread();
    window_->showContent(new ui::MainApp(context));
}

void AppDelegate::shutDown() {
    // The views go first: nothing is then waiting for the services.
    app_.removeErrorHook();
    window_.reset();
    try {
        runtime_.stopServicesAndWait([this](std::exception_ptr error) {
            runtime_.registry().get<log::ILogRepository>().logException(
                "[DEBUG] AppDelegate: Error in shutDown", error);
        });
    } catch (...) {
        printError("shut-down failed", std::current_exception());
    }
    runtime_.shutDown();
    // Its wait is never resumed now that the loop has ended.
    stopSignals_.reset();
}

} // namespace orvane::host
