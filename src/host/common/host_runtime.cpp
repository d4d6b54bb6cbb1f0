#include "host/common/host_runtime.h"

#include "features/api_server/application/services/api_server_service.h"
#include "features/image_processing/application/services/startup_repair_service.h"
#include "features/image_processing/domain/i_regeneration_service.h"
#include "features/log/domain/i_log_repository.h"

#include <QCoreApplication>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

namespace orvane::host {

using boost::asio::awaitable;

HostRuntime::HostRuntime(Options options)
    : hostContext_{
          .messenger = messenger_,
          .loop = loop_,
          .workers = workers_,
          .fileWorkers = fileWorkers_,
          .preferences = preferences_,
          .logDirectory = {},
          .apiPort = options.apiPort,
          .mirrorLogToStderr = options.mirrorLogToStderr,
      },
      bootstrap_(*registry_, hostContext_, options.startUp), bookmarks_(preferences_) {}

HostRuntime::~HostRuntime() {
    shutDown();
}

void HostRuntime::registerPlugins(updater::IUpdateCheckPresenter& updatePresenter) {
    plugins_ = std::make_unique<PluginRegistry>(
        PluginRegistry{messenger_, mainThread_, workers_, updatePresenter, nullptr});
    RegisterGeneratedPlugins(*plugins_);
}

void HostRuntime::registerBookmarkChannel() {
    bookmarks_.registerWith(messenger_, mainThread_);
}

void HostRuntime::startLoop() {
    bootstrap_.installGuardedScope();
    loop_.start();
}

awaitable<void> HostRuntime::startUp(std::function<void()> showUserInterface) {
    return bootstrap_.main(std::move(showUserInterface));
}

awaitable<void> HostRuntime::stopServices(std::function<void(std::exception_ptr)> onServerStopFailure) {
    if (registry_->isMade<api::ApiServerService>()) {
        try {
            co_await registry_->get<api::ApiServerService>().stop();
        } catch (...) {
            onServerStopFailure(std::current_exception());
        }
    }
    // A regeneration asked for in the window ends after its photograph under way, which shutDown lets
    // finish: the run must not go on to the next one.
    if (registry_->isMade<image_processing::IRegenerationService>()) {
        co_await registry_->get<image_processing::IRegenerationService>().cancel();
    }
    // Its photograph under way is made on the image workers with the services: it must be done before
    // they are released.
    if (registry_->isMade<image_processing::StartupRepairService>()) {
        co_await registry_->get<image_processing::StartupRepairService>().cancel();
    }
    if (registry_->isMade<log::ILogRepository>()) {
        registry_->get<log::ILogRepository>().flush();
    }
}

void HostRuntime::stopServicesAndWait(std::function<void(std::exception_ptr)> onServerStopFailure) {
    auto stopped = boost::asio::co_spawn(loop_.asioExecutor(), stopServices(std::move(onServerStopFailure)),
                                         boost::asio::use_future);
    // A request still in flight may call a plug-in, whose calls arrive on this thread: they are
    // delivered while the stop waits for that request.
    while (stopped.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        QCoreApplication::sendPostedEvents();
    }
    stopped.get();
}

// One teardown order for both programs. Before it, the program's own event loop has ended and its
// views are gone, and stopServices has run: no request arrives any more and no handler runs. Then:
//  1. The file and image workers finish the jobs they still hold and end, while the app loop still
//     runs: a coroutine awaiting such a job is resumed and ends before anything it uses is released.
//  2. The app loop ends (what is queued runs, then its thread is joined). Work still pending on it, a
//     timer's wait or a connection's coroutine, is then never resumed, so it can never resume on a
//     released service.
//  3. The services are released here. No thread is left to touch them concurrently; the log writes
//     out what it still holds. The error handler goes first: it refers to the log.
// The loop and the workers themselves are destroyed last, with this object, after the services whose
// sockets and timers belong to them.
void HostRuntime::shutDown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    fileWorkers_.join();
    workers_.join();
    loop_.stop();
    loop_.setUnhandledErrorHandler({});
    registry_.reset();
}

} // namespace orvane::host
