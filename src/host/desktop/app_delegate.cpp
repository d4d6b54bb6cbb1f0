#include "host/desktop/app_delegate.h"

#include "app/presentation/main_app.h"
#include "core/errors/errors.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/image_processing/application/services/startup_repair_service.h"
#include "features/log/domain/i_log_repository.h"

#include <QCoreApplication>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <iostream>

namespace orvane::host {

using boost::asio::awaitable;

namespace {

// Written to standard error when the log is not there (yet) to take it.
void printError(const char* what, const std::exception_ptr& error) {
    std::cerr << "orvane-serveur: " << what << ": " << core::describeError(error) << std::endl;
}

} // namespace

AppDelegate::AppDelegate(ui::UiApplication& app)
    : app_(app), hostContext_{messenger_, loop_, workers_, preferences_, {}, 32768, false},
      bootstrap_(*registry_, hostContext_, {}),
      launchAtStartup_(QCoreApplication::applicationFilePath().toStdString(),
                       LaunchAtStartupHandler::defaultAutostartFolder()),
      bookmarks_(preferences_), plugins_{messenger_, mainThread_, workers_, {}, {}} {}

AppDelegate::~AppDelegate() = default;

int AppDelegate::run() {
    // The window, its channel and the plug-ins first, then the bookmark channel, as the platform's
    // launch order has it.
    window_ = std::make_unique<MainWindow>();
    launchAtStartup_.registerWith(messenger_, mainThread_);
    plugins_.updatePresenter.setWindow(window_.get());
    RegisterGeneratedPlugins(plugins_);
    bookmarks_.registerWith(messenger_, mainThread_);

    bootstrap_.installGuardedScope();
    loop_.start();
    // The start-up sequence runs on the app loop while this thread answers the channels it calls.
    boost::asio::co_spawn(
        loop_.asioExecutor(), bootstrap_.main([this] { mainThread_.post([this] { showUserInterface(); }); }),
        [this](std::exception_ptr error) {
            if (error) {
                // Without services there is nothing to show: say why and end instead of lingering unseen.
                printError("start-up failed", error);
                if (registry_->isMade<log::ILogRepository>()) {
                    registry_->get<log::ILogRepository>().logException("Unhandled error", error);
                    registry_->get<log::ILogRepository>().flush();
                }
                mainThread_.post([this] {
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
    log::ILogRepository& log = registry_->get<log::ILogRepository>();
    app_.installErrorHook(log, loop_.executor());
    plugins_.updatePresenter.setLog(log, loop_.executor());

    ui::UiContext context;
    context.appLoop = loop_.asioExecutor();
    context.registry = registry_.get();
    context.mainThread = &mainThread_;
    window_->showContent(new ui::MainApp(context));
}

void AppDelegate::shutDown() {
    // The views go first: nothing is then waiting for the services.
    app_.removeErrorHook();
    window_.reset();
    auto stopped = boost::asio::co_spawn(
        loop_.asioExecutor(),
        [this]() -> awaitable<void> {
            if (registry_->isMade<api::ApiServerService>()) {
                try {
                    co_await registry_->get<api::ApiServerService>().stop();
                } catch (...) {
                    registry_->get<log::ILogRepository>().logException(
                        "[DEBUG] AppDelegate: Error in shutDown", std::current_exception());
                }
            }
            // The repair's photograph under way must be done before the services are released.
            if (registry_->isMade<image_processing::StartupRepairService>()) {
                co_await registry_->get<image_processing::StartupRepairService>().cancel();
            }
            if (registry_->isMade<log::ILogRepository>()) {
                registry_->get<log::ILogRepository>().flush();
            }
        },
        boost::asio::use_future);
    try {
        stopped.get();
    } catch (...) {
        printError("shut-down failed", std::current_exception());
    }
    // The loop ends before the services are released, so that work still pending on it (the automatic
    // start's wait, for one) can never resume on a released service. Its thread is gone by then, so
    // releasing them here touches nothing concurrently; the log writes out what it still holds.
    loop_.stop();
    registry_.reset();
    workers_.join();
}

} // namespace orvane::host
