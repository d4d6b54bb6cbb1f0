#include "core/di/injection_container.h"

#include "core/services/version_service.h"
#include "features/image_processing/infrastructure/native/native_image_resizer_repository.h"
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

void InjectionContainer::_initFeatureImageProcessing(ServiceRegistry& registry) {
    registry.registerLazySingleton<image_processing::NativeImageResizerRepository>([](ServiceRegistry& r) {
        return std::make_shared<image_processing::NativeImageResizerRepository>(
            std::make_unique<image_processing::NativeImageProcessingBridge>(r.get<HostContext>().messenger),
            [&r]() -> log::ILogRepository& { return r.get<log::ILogRepository>(); });
    });
}

void InjectionContainer::_initFeatureApiServer(ServiceRegistry&) {}

} // namespace orvane::core
