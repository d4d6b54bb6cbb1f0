// The card's production services, kept apart so that views and tests need not see the services' headers.
#include "core/di/service_registry.h"
#include "core/services/auto_start_web_service_state_service.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/presentation/api_server_status_card.h"

namespace orvane::api {

namespace {
boost::asio::awaitable<std::optional<std::string>> readPairingKey(AccessKeyService& keys) {
    co_return keys.pairingKey();
}
} // namespace

ApiServerStatusCard::Services ApiServerStatusCard::servicesFrom(core::ServiceRegistry& registry) {
    Services services;
    services.startServer = [&registry] {
        return registry.get<ApiServerService>().start();
    };
    services.stopServer = [&registry] {
        return registry.get<ApiServerService>().stop();
    };
    services.watchAutoStarting = [&registry](std::function<void(bool)> onChange, core::IExecutor& deliverOn) {
        auto& state = registry.get<core::AutoStartWebServiceStateService>();
        // The value is set on the app loop, where this runs: nothing can change between the two steps.
        core::Subscription subscription = state.listen(onChange, deliverOn);
        deliverOn.post([onChange, value = state.isAutoStarting()] { onChange(value); });
        return subscription;
    };
    services.listInterfaceAddresses = &ApiServerStatusCard::systemInterfaceAddresses;
    services.pairingKey = [&registry] {
        return readPairingKey(registry.get<AccessKeyService>());
    };
    return services;
}

} // namespace orvane::api
