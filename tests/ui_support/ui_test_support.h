#pragma once
// Helpers for the view tests: a running app loop with a registry, a main-thread executor, a status
// source the test drives, gates that hold a fake start or stop until the test lets it finish, and
// waiting on the Qt event loop.
#include "core/async/app_loop.h"
#include "core/async/broadcast.h"
#include "core/di/service_registry.h"
#include "features/api_server/presentation/providers/api_server_status_provider.h"
#include "ui/ui_context.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QSignalSpy>
#include <QTest>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

// Runs tasks on the Qt main thread (the test thread).
class MainThreadExecutor : public core::IExecutor {
public:
    void post(std::function<void()> task) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    }
};

// Processes Qt events until `condition` holds; false after `timeout`.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The app loop, a registry on it and the context views are given. Errors that escape on the loop
// are kept in `unhandledErrors`.
class UiHarness {
public:
    UiHarness();
    ~UiHarness();

    // A context whose status source is `statusProvider` (made by the test, see StatusFeed).
    ui::UiContext context(api::ApiServerStatusProvider& statusProvider);
    // Runs `work` on the app loop and waits for it.
    void onLoop(std::function<void()> work);
    std::vector<std::string> unhandledErrors();

    core::AppLoop loop;
    // Used on the loop only; released there when the harness ends.
    std::unique_ptr<core::ServiceRegistry> registry = std::make_unique<core::ServiceRegistry>();
    MainThreadExecutor mainThread;

private:
    std::mutex mutex_;
    std::vector<std::string> unhandledErrors_;
};

// The server's running state as the test decides it, behind a real ApiServerStatusProvider.
class StatusFeed {
public:
    explicit StatusFeed(UiHarness& harness);
    // Sends a value and waits until the provider holds it.
    void send(bool running);
    api::ApiServerStatusProvider& provider() { return *provider_; }

private:
    std::shared_ptr<core::Broadcast<bool>> broadcast_ = std::make_shared<core::Broadcast<bool>>();
    std::shared_ptr<std::atomic<bool>> subscribed_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<api::ApiServerStatusProvider> provider_;
};

// An awaitable step on the app loop that waits until the test opens it, then succeeds or fails.
class Gate {
public:
    boost::asio::awaitable<void> pass();
    void open(std::exception_ptr failure = nullptr);
    // Shut again, as new, for the next step (none may be waiting).
    void close();
    int entered() const { return entered_.load(); }

private:
    std::atomic<bool> open_{false};
    std::atomic<int> entered_{0};
    std::mutex mutex_;
    std::exception_ptr failure_;
};

// The texts zbar reads in the image (each symbol's data).
std::vector<std::string> decodeQrCodes(const QImage& image);

// The darkest pixel (by grey level) of `area` within `image`; white when the area holds none.
QColor darkestPixel(const QImage& image, const QRect& area);

} // namespace orvane::test
