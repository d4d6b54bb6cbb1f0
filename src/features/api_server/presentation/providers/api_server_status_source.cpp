// The production status source, kept apart so that views and tests need not see the server's header.
#include "core/di/service_registry.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/presentation/providers/api_server_status_provider.h"

namespace orvane::api {

ApiServerStatusProvider::StatusSource ApiServerStatusProvider::sourceFrom(core::ServiceRegistry& registry) {
    return [&registry](core::Listener<bool> listener, core::IExecutor& deliverOn) {
        return registry.get<ApiServerService>().statusStreamWithInitial().listen(std::move(listener),
                                                                                 deliverOn);
    };
}

} // namespace orvane::api
