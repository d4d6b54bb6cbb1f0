#include "host/desktop/app_delegate.h"

#include "app/presentation/main_app.h"
#include "core/di/injection_container.h"
#include "core/errors/errors.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/log/domain/i_log_repository.h"

#include <QCoreApplication>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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
      launchAtStartup_(QCoreApplication::applicationFilePath().toStdString(),
                       LaunchAtStartupHandler::defaultAutostartFolder()),
      bookmarks_(preferences_), plugins_{messenger_, mainThread_, workers_, {}, {}, {}} {}

AppDelegate::~AppDelegate() = default;

int AppDelegate::run() {
    // The window, its channel and the plug-ins first, then the bookmark channel, as the platform's
    // launch order has it.
    window_ = std::make_unique<MainWindow>();
    launchAtStartup_.registerWith(messenger_, mainThread_);
    plugins_.updatePresenter.setWindow(window_.get());
    RegisterGeneratedPlugins(plugins_);
    bookmarks_.registerWith(messenger_, mainThread_);

    loop_.setUnhandledErrorHandler([](std::exception_ptr error) { printError("Unhandled error", error); });
    loop_.start();
    boost::asio::co_spawn(loop_.asioExecutor(), startUp(), [this](std::exception_ptr error) {
        if (error) {
            // Without services there is nothing to show: say why and end instead of lingering unseen.
            printError("start-up failed", error);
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

awaitable<void> AppDelegate::startUp() {
    co_await core::InjectionContainer::init(*registry_, hostContext_);
    log::ILogRepository& log = registry_->get<log::ILogRepository>();

    // From here on every error that escapes on the app loop is logged. Set on the loop, which reads it.
    loop_.setUnhandledErrorHandler([&log](std::exception_ptr error) {
        log.logException("Unhandled error", error, core::stackTraceOf(error));
    });
    co_await onMainThread([this, &log] {
        app_.installErrorHook(log, loop_.executor());
        plugins_.updatePresenter.setLog(log, loop_.executor());
    });
    // Errors thrown by channel handlers (this host's and the plug-ins') are logged; the caller gets
    // an error answer.
    messenger_.setDispatchErrorHook([this, &log](std::exception_ptr error) {
        loop_.executor().post(
            [&log, error] { log.logException("Dispatcher error", error, core::stackTraceOf(error)); });
    });

    // ==== Start-up steps of src/app/bootstrap (updater set-up, start-at-login set-up) go here. ====

    co_await onMainThread([this] { showMainApp(); });

    // ==== The automatic start of src/app/bootstrap (setupAutoStartWebService, not awaited) goes here. ====
}

awaitable<void> AppDelegate::onMainThread(std::function<void()> work) {
    auto loop = co_await boost::asio::this_coro::executor;
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr)>(
        [this, loop, work = std::move(work)](auto handler) mutable {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            mainThread_.post([loop, work = std::move(work), shared] {
                std::exception_ptr error;
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
                boost::asio::post(loop, [shared, error] { (*shared)(error); });
            });
        },
        boost::asio::use_awaitable);
}

void AppDelegate::showMainApp() {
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
    auto done = boost::asio::co_spawn(
        loop_.asioExecutor(),
        [this]() -> awaitable<void> {
            const bool hasLog = registry_->isMade<log::ILogRepository>();
            if (registry_->isMade<api::ApiServerService>()) {
                try {
                    co_await registry_->get<api::ApiServerService>().stop();
                } catch (...) {
                    registry_->get<log::ILogRepository>().logException(
                        "[DEBUG] AppDelegate: Error in shutDown", std::current_exception());
                }
            }
            if (hasLog) {
                registry_->get<log::ILogRepository>().flush();
            }
            registry_.reset();
        },
        boost::asio::use_future);
    try {
        done.get();
    } catch (...) {
        printError("shut-down failed", std::current_exception());
    }
    loop_.stop();
    workers_.join();
}

} // namespace orvane::host
