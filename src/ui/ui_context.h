#pragma once
// What every view is handed when it is made: the app loop where the services live, the registry
// (touched only on the app loop, through async/app_loop_task.h), the executor that delivers to the Qt
// main thread, and the server status source shared by all views.
#include <boost/asio/any_io_executor.hpp>

#include <functional>

namespace orvane::core {
class IExecutor;
class ServiceRegistry;
} // namespace orvane::core

namespace orvane::api {
class ApiServerStatusProvider;
}

namespace orvane::ui {

struct UiContext {
    boost::asio::any_io_executor appLoop;
    core::ServiceRegistry* registry = nullptr;
    // Outlives the app loop, so that work on the loop may always post to it.
    core::IExecutor* mainThread = nullptr;
    // Made on first use and kept for the life of the application (MainApp holds it).
    std::function<api::ApiServerStatusProvider&()> apiServerStatusProvider;
};

} // namespace orvane::ui
