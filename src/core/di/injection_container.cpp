#include "core/di/injection_container.h"

#include "core/services/version_service.h"
#include "features/image_processing/application/services/image_resizing_service.h"
#include "features/image_processing/application/services/regeneration_service.h"
#include "features/image_processing/data/repositories/image_processing_repository_impl.h"
#include "features/image_processing/infrastructure/absent_native_image_resizer.h"
#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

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

void InjectionContainer::_initFeatureImageProcessing(ServiceRegistry& registry) {
    using namespace orvane::image_processing;
    // Stand-in for the native resizer until the native image plug-in is wired in.
    registry.registerLazySingleton<AbsentNativeImageResizer>(
        [](ServiceRegistry&) { return std::make_shared<AbsentNativeImageResizer>(); });
    registry.registerLazySingleton<SoftwareImageResizerRepository>([](ServiceRegistry& r) {
        return std::make_shared<SoftwareImageResizerRepository>(r.get<HostContext>().workers.asioExecutor());
    });
    registry.registerLazySingleton<ImageResizingService>([](ServiceRegistry& r) {
        auto& nativeResizer = r.get<AbsentNativeImageResizer>();
        auto& softwareResizer = r.get<SoftwareImageResizerRepository>();
        return std::make_shared<ImageResizingService>(nativeResizer, softwareResizer);
    });
    registry.registerLazySingleton<IImageProcessingRepository>([](ServiceRegistry& r) {
        auto& logRepository = r.get<log::ILogRepository>();
        auto& resizingService = r.get<ImageResizingService>();
        return std::make_shared<ImageProcessingRepositoryImpl>(logRepository, resizingService);
    });
    registry.registerLazySingleton<IRegenerationService>([](ServiceRegistry& r) {
        auto& sourceFolderRepository = r.get<settings::ISourceFolderRepository>();
        auto& imageProcessingRepository = r.get<IImageProcessingRepository>();
        auto& logRepository = r.get<log::ILogRepository>();
        return std::make_shared<RegenerationService>(sourceFolderRepository, imageProcessingRepository,
                                                     logRepository, r.get<HostContext>().loop.asioExecutor());
    });
}

void InjectionContainer::_initFeatureApiServer(ServiceRegistry&) {}

} // namespace orvane::core
