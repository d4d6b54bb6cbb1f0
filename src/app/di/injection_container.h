#pragma once
// The composition root: fills the service registry with every long-lived object of the application
// logic, phase by phase. Only the version service and the log facade are made at once; everything
// else is made on first request.
#include "core/di/host_context.h"
#include "core/di/service_registry.h"

#include <boost/asio/awaitable.hpp>

namespace orvane::core {

class InjectionContainer {
public:
    // Runs on the app loop. The host context must outlive the registry.
    static boost::asio::awaitable<void> init(ServiceRegistry& registry, HostContext& host);

private:
    static void _initCore(ServiceRegistry& registry);
    static void _initFeatureLog(ServiceRegistry& registry);
    static void _initFeatureSettings(ServiceRegistry& registry);
    static void _initFeatureImageProcessing(ServiceRegistry& registry);
    static void _initFeatureApiServer(ServiceRegistry& registry);
};

} // namespace orvane::core
