#pragma once
// A fixture that runs the real ApiServerService on an app loop with fake repositories, bound to a
// free loopback port; tests reach the hub through `webSocketHub()`.
#include "core/async/app_loop.h"
#include "core/services/version_service.h"
#include "features/api_server/application/services/api_server_service.h"

#include "support/async_test_support.h"
#include "support/eventually.h"
#include "support/features/api_server/domain/repositories/fake_media_repository.h"
#include "support/features/api_server/domain/repositories/fake_patient_repository.h"
#include "support/features/api_server/domain/repositories/fake_user_stats_repository.h"
#include "support/features/log/domain/fake_log_repository.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace orvane::test {

class ApiServerTestBase : public ::testing::Test {
protected:
    // Runs a coroutine made by `make` on the app loop and waits for it.
    template <class Make> auto onLoop(Make make) { return runOn(loop.asioExecutor(), make()); }

    // Runs a plain function on the app loop and returns its result.
    template <class Function> auto onLoopValue(Function fn) {
        using Result = std::invoke_result_t<Function>;
        return runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<Result> {
            if constexpr (std::is_void_v<Result>) {
                fn();
                co_return;
            } else {
                co_return fn();
            }
        }());
    }

    void SetUp() override {
        loop.start();
        config.appLoop = loop.asioExecutor();
        config.port = 0;
    }

    void TearDown() override {
        if (service) {
            onLoop([&]() -> boost::asio::awaitable<void> {
                if (service->isRunning()) {
                    co_await service->stop();
                }
            });
            // Let the connections' last steps run, then drop the service on its own loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            onLoop([&]() -> boost::asio::awaitable<void> {
                service.reset();
                co_return;
            });
        }
        loop.stop();
    }

    // Makes the service with `config` (change it first when needed).
    api::ApiServerService& makeService() {
        service = std::make_unique<api::ApiServerService>(logs, patients, media, stats, version, config);
        return *service;
    }

    // Makes (if needed) and starts the service; returns its port.
    std::uint16_t startServer() {
        if (!service) {
            makeService();
        }
        onLoop([&]() -> boost::asio::awaitable<void> { co_await service->start(); });
        return onLoopValue([&] { return service->boundPort(); });
    }

    void stopServer() {
        onLoop([&]() -> boost::asio::awaitable<void> { co_await service->stop(); });
    }

    // Polls `condition` on the app loop until it holds or `timeout` passes.
    template <class Condition>
    bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return test::eventually([&] { return onLoopValue(condition); }, timeout);
    }

    // Waits until a log record whose message starts with `prefix` appears.
    bool logAppears(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return test::eventually([&] { return logs.find(prefix) != nullptr; }, timeout);
    }

    core::AppLoop loop;
    FakeLogRepository logs;
    FakePatientRepository patients;
    FakeMediaRepository media;
    FakeUserStatsRepository stats;
    core::VersionService version{"1.0.0+1", "stable"};
    api::ApiServerConfig config;
    std::unique_ptr<api::ApiServerService> service;
};

} // namespace orvane::test
