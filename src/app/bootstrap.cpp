/*
 * Runs the application's start-up on the app loop. installGuardedScope sends errors that escape
 * loop work to the log, or to stderr before the log exists. main builds the services through
 * InjectionContainer, sets up the updater, sets up start at login if the option asks for it, shows
 * the interface, and spawns the automatic server start without waiting for it. A failure in start
 * at login or in the automatic start is logged and does not stop start-up. A failure in the
 * updater setup propagates out of main.
 */
#include "app/bootstrap.h"

#include "app/di/injection_container.h"
#include "core/async/spawn.h"
#include "core/errors/errors.h"
#include "core/services/auto_start_web_service_state_service.h"
#include "core/services/auto_updater_service.h"
#include "core/services/launch_at_startup_service.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <iostream>

namespace orvane::app {

Bootstrap::Bootstrap(core::ServiceRegistry& registry, core::HostContext& host, Options options)
    : registry_(registry), host_(host), options_(options) {}

void Bootstrap::installGuardedScope() {
    // The handler captures this, so the Bootstrap must outlive the loop's use of the handler.
    host_.loop.setUnhandledErrorHandler([this](std::exception_ptr error) {
        // Before the log facade exists there is nowhere else to say it.
        if (registry_.isMade<log::ILogRepository>()) {
            registry_.get<log::ILogRepository>().logException("Unhandled error", error);
        } else {
            std::cerr << "Unhandled error: " << core::describeError(error) << std::endl;
        }
    });
}

boost::asio::awaitable<void> Bootstrap::main(std::function<void()> showUserInterface) {
    co_await core::InjectionContainer::init(registry_, host_);
    auto& log = registry_.get<log::ILogRepository>();

    // The hook holds the log by reference; the registry owns it.
    host_.messenger.setDispatchErrorHook(
        [&log](std::exception_ptr error) { log.logException("Dispatcher error", error); });

    // This call is not wrapped in a try, so a failure here ends main before the interface is
    // shown.
    co_await setupAutoUpdater();

    if (options_.setupLaunchAtStartup) {
        try {
            co_await setupLaunchAtStartup();
        } catch (...) {
            log.logException("Erreur lors du setup launch at startup (non bloquante)",
                             std::current_exception());
        }
    }

    if (showUserInterface) {
        showUserInterface();
    }

    if (options_.autoStartWebService) {
        auto executor = co_await boost::asio::this_coro::executor;
        // The automatic start is detached: main returns without waiting for its delay. The
        // completion handler logs any error that escapes setupAutoStartWebService.
        boost::asio::co_spawn(executor, setupAutoStartWebService(), [&log](std::exception_ptr error) {
            if (error) {
                log.logException("Erreur lors du démarrage automatique du webservice (non bloquante)", error);
            }
        });
    }
}

boost::asio::awaitable<void> Bootstrap::setupAutoUpdater() {
    co_await registry_.get<core::AutoUpdaterService>().setup();
}

boost::asio::awaitable<void> Bootstrap::setupLaunchAtStartup() {
    auto& service = registry_.get<core::LaunchAtStartupService>();
    co_await service.setup();
    co_await service.ensureDefaultEnabled();
}

boost::asio::awaitable<void> Bootstrap::setupAutoStartWebService() {
    auto& log = registry_.get<log::ILogRepository>();
    auto& state = registry_.get<core::AutoStartWebServiceStateService>();
    try {
        auto& sourceFolderRepository = registry_.get<settings::ISourceFolderRepository>();
        auto& server = registry_.get<api::ApiServerService>();
        auto path = co_await sourceFolderRepository.getSourceFolderPath();
        // If there is no source folder, or it is empty, the server is not started and the flag is
        // never raised.
        if (path && !path->empty()) {
            // Raised for the wait and the start. It is lowered after the try block whatever the
            // outcome, because the catch swallows every exception.
            state.setAutoStarting(true);
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                            options_.autoStartDelay);
            co_await timer.async_wait(boost::asio::use_awaitable);
            co_await server.start();
            log.logInfo("Webservice démarré automatiquement avec succès");
        }
    } catch (...) {
        log.logException("Erreur lors du démarrage automatique du webservice", std::current_exception());
    }
    state.setAutoStarting(false);
}

} // namespace orvane::app
