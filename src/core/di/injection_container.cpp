#include "core/di/injection_container.h"

#include "core/services/version_service.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/api_server/domain/repositories/i_user_stats_repository.h"
#include "features/log/domain/i_log_repository.h"

namespace orvane::core {

boost::asio::awaitable<void> InjectionContainer::init(ServiceRegistry& registry, HostContext& host) {
    registry.registerSingleton<HostContext>(std::shared_ptr<HostContext>(&host, [](HostContext*) {}));
    _initCore(registry);
    _initFeatureLog(registry);
    _initFeatureSettings(registry);
    _initFeatureImageProcessing(registry);
    _initFeatureApiServer(registry);
    co_return;
}

void InjectionContainer::_initCore(ServiceRegistry& registry) {
    registry.registerSingleton<VersionService>(std::make_shared<VersionService>(VersionService::create()));
}

void InjectionContainer::_initFeatureLog(ServiceRegistry&) {}

void InjectionContainer::_initFeatureSettings(ServiceRegistry&) {}

void InjectionContainer::_initFeatureImageProcessing(ServiceRegistry&) {}

void InjectionContainer::_initFeatureApiServer(ServiceRegistry& registry) {
    registry.registerLazySingleton<api::ApiServerService>([](ServiceRegistry& r) {
        // Dependencies are fetched in this order, once, when the service is first asked for.
        auto& logRepository = r.get<log::ILogRepository>();
        auto& patientRepository = r.get<api::IPatientRepository>();
        auto& mediaRepository = r.get<api::IMediaRepository>();
        auto& userStatsRepository = r.get<api::IUserStatsRepository>();
        auto& versionService = r.get<VersionService>();
        auto& host = r.get<HostContext>();
        api::ApiServerConfig config;
        config.appLoop = host.loop.asioExecutor();
        config.port = host.apiPort;
        return std::make_shared<api::ApiServerService>(logRepository, patientRepository, mediaRepository,
                                                       userStatsRepository, versionService,
                                                       std::move(config));
    });
}

} // namespace orvane::core
