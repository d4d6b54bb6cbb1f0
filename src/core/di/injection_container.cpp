/*
 * Fills the service registry at start-up: the host's context first, then the core services, then
 * each feature in turn. The host context is registered with a deleter that does nothing, so the
 * registry never frees the host's object. The API server repositories are registered lazily: their
 * factories look up the source folder, image processing and log repositories only on the first
 * request. Each of those types must be registered by then, or get throws a logic_error.
 */
#include "core/di/injection_container.h"

#include "core/services/version_service.h"
#include "features/api_server/data/repositories/media_repository_impl.h"
#include "features/api_server/data/repositories/patient_repository_impl.h"
#include "features/api_server/data/repositories/user_stats_repository_impl.h"

namespace orvane::core {

// Completes without suspending, because no step awaits anything.
boost::asio::awaitable<void> InjectionContainer::init(ServiceRegistry& registry, HostContext& host) {
    // The empty deleter leaves ownership with the host, so the host's object must outlive every
    // reference taken from the registry.
    registry.registerSingleton<HostContext>(std::shared_ptr<HostContext>(&host, [](HostContext*) {}));
    _initCore(registry);
    _initFeatureLog(registry);
    _initFeatureSettings(registry);
    _initFeatureImageProcessing(registry);
    _initFeatureApiServer(registry);
    co_return;
}

void InjectionContainer::_initCore(ServiceRegistry& registry) {
    // Made now rather than on first request, from the object VersionService::create returns.
    registry.registerSingleton<VersionService>(std::make_shared<VersionService>(VersionService::create()));
}

void InjectionContainer::_initFeatureLog(ServiceRegistry&) {}

void InjectionContainer::_initFeatureSettings(ServiceRegistry&) {}

void InjectionContainer::_initFeatureImageProcessing(ServiceRegistry&) {}

void InjectionContainer::_initFeatureApiServer(ServiceRegistry& registry) {
    // Each factory runs once, on the first get of its interface. The references it takes stay
    // valid: the registry owns the objects it returns, and nested gets finish first, so those
    // dependencies are earlier in the made order. The registry's destructor therefore destroys
    // this repository before the objects it holds.
    registry.registerLazySingleton<api::IPatientRepository>([](ServiceRegistry& r) {
        auto& sourceFolderRepository = r.get<settings::ISourceFolderRepository>();
        auto& logRepository = r.get<log::ILogRepository>();
        return std::make_shared<api::PatientRepositoryImpl>(sourceFolderRepository, logRepository);
    });
    registry.registerLazySingleton<api::IMediaRepository>([](ServiceRegistry& r) {
        auto& sourceFolderRepository = r.get<settings::ISourceFolderRepository>();
        auto& imageProcessingRepository = r.get<image_processing::IImageProcessingRepository>();
        auto& logRepository = r.get<log::ILogRepository>();
        return std::make_shared<api::MediaRepositoryImpl>(sourceFolderRepository, imageProcessingRepository,
                                                          logRepository);
    });
    registry.registerLazySingleton<api::IUserStatsRepository>([](ServiceRegistry& r) {
        auto& sourceFolderRepository = r.get<settings::ISourceFolderRepository>();
        auto& logRepository = r.get<log::ILogRepository>();
        return std::make_shared<api::UserStatsRepositoryImpl>(sourceFolderRepository, logRepository);
    });
}

} // namespace orvane::core
