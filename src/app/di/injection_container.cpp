/*
 * Registers each service with the ServiceRegistry, starting with the host context. Most entries
 * are lazy singletons whose factories fetch their dependencies from the registry on the first get.
 * So the order of registration matters only for the eagerly made entries: VersionService,
 * KeyedSharedMutex, and the log repository, which needs HostContext. Repositories that touch
 * patient folders share the single KeyedSharedMutex. The first request for ApiServerService also
 * ties StartupRepairService to the server's status stream.
 */
#include "app/di/injection_container.h"

#include "core/async/keyed_shared_mutex.h"
#include "core/fs/atomic_file_writer.h"
#include "core/fs/folder_watch.h"
#include "core/services/auto_start_web_service_state_service.h"
#include "core/services/auto_updater_service.h"
#include "core/services/launch_at_startup_service.h"
#include "core/services/version_service.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/data/repositories/media_repository_impl.h"
#include "features/api_server/data/repositories/patient_repository_impl.h"
#include "features/api_server/data/repositories/user_stats_repository_impl.h"
#include "features/image_processing/application/services/image_resizing_service.h"
#include "features/image_processing/application/services/regeneration_service.h"
#include "features/image_processing/application/services/startup_repair_service.h"
#include "features/image_processing/data/repositories/image_processing_repository_impl.h"
#include "features/image_processing/infrastructure/native/native_image_resizer_repository.h"
#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"
#include "features/log/data/repositories/log_repository_impl.h"
#include "features/log/domain/i_log_repository.h"
#include "features/log/domain/usecases/open_latest_log_file_use_case.h"
#include "features/log/domain/usecases/open_logs_folder_use_case.h"
#include "features/settings/data/repositories/source_folder_repository_impl.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

namespace orvane::core {

boost::asio::awaitable<void> InjectionContainer::init(ServiceRegistry& registry, HostContext& host) {
    // The no-op deleter means the registry never deletes the host, so the host must outlive the
    // registry.
    registry.registerSingleton<HostContext>(std::shared_ptr<HostContext>(&host, [](HostContext*) {}));
    _initCore(registry);
    _initFeatureLog(registry);
    _initFeatureSettings(registry);
    _initFeatureImageProcessing(registry);
    _initFeatureApiServer(registry);
    co_return;
}

void InjectionContainer::_initCore(ServiceRegistry& registry) {
    registry.registerLazySingleton<AutoStartWebServiceStateService>(
        [](ServiceRegistry&) { return std::make_shared<AutoStartWebServiceStateService>(); });
    registry.registerLazySingleton<AutoUpdaterService>([](ServiceRegistry& r) {
        auto& host = r.get<HostContext>();
        return std::make_shared<AutoUpdaterService>(host.messenger, host.preferences);
    });
    registry.registerLazySingleton<LaunchAtStartupService>([](ServiceRegistry& r) {
        auto& host = r.get<HostContext>();
        return std::make_shared<LaunchAtStartupService>(host.messenger, host.preferences);
    });
    // Made eagerly here, unlike the lazy entries around it.
    registry.registerSingleton<VersionService>(std::make_shared<VersionService>(VersionService::create()));
    // The patient folders' locks (by user and patient id), one set for every repository that renames,
    // deletes or writes into a patient folder.
    registry.registerSingleton<KeyedSharedMutex>(std::make_shared<KeyedSharedMutex>());
}

void InjectionContainer::_initFeatureLog(ServiceRegistry& registry) {
    registry.registerLazySingleton<log::OpenLogsFolderUseCase>([](ServiceRegistry& r) {
        return std::make_shared<log::OpenLogsFolderUseCase>(r.get<log::ILogRepository>());
    });
    registry.registerLazySingleton<log::OpenLatestLogFileUseCase>([](ServiceRegistry& r) {
        return std::make_shared<log::OpenLatestLogFileUseCase>(r.get<log::ILogRepository>());
    });
    // Made eagerly during init, so isMade<ILogRepository> is true as soon as init returns. The use
    // cases registered above look it up only when they are first requested.
    registry.registerSingleton<log::ILogRepository>(
        log::LogRepositoryImpl::create(registry.get<HostContext>()));
}

void InjectionContainer::_initFeatureSettings(ServiceRegistry& registry) {
    registry.registerLazySingleton<settings::ISourceFolderRepository>([](ServiceRegistry& r) {
        auto& host = r.get<HostContext>();
        return std::make_shared<settings::SourceFolderRepositoryImpl>(host.messenger, host.preferences);
    });
}

void InjectionContainer::_initFeatureImageProcessing(ServiceRegistry& registry) {
    using namespace orvane::image_processing;
    registry.registerLazySingleton<NativeImageResizerRepository>([](ServiceRegistry& r) {
        // The log facade is looked up when a failure is logged, not kept.
        return std::make_shared<NativeImageResizerRepository>(
            std::make_unique<NativeImageProcessingBridge>(r.get<HostContext>().messenger),
            [&r]() -> log::ILogRepository& { return r.get<log::ILogRepository>(); });
    });
    registry.registerLazySingleton<SoftwareImageResizerRepository>([](ServiceRegistry& r) {
        auto& workers = r.get<HostContext>().workers;
        // The software resizer runs on the worker pool, within the pool's decode budget.
        return std::make_shared<SoftwareImageResizerRepository>(workers.asioExecutor(),
                                                                workers.decodeBudget());
    });
    registry.registerLazySingleton<ImageResizingService>([](ServiceRegistry& r) {
        auto& nativeResizer = r.get<NativeImageResizerRepository>();
        auto& softwareResizer = r.get<SoftwareImageResizerRepository>();
        return std::make_shared<ImageResizingService>(nativeResizer, softwareResizer);
    });
    registry.registerLazySingleton<IImageProcessingRepository>([](ServiceRegistry& r) {
        auto& logRepository = r.get<log::ILogRepository>();
        auto& resizingService = r.get<ImageResizingService>();
        // The same KeyedSharedMutex instance that the patient and media repositories receive.
        return std::make_shared<ImageProcessingRepositoryImpl>(logRepository, resizingService,
                                                               r.get<KeyedSharedMutex>());
    });
    registry.registerLazySingleton<IRegenerationService>([](ServiceRegistry& r) {
        auto& sourceFolderRepository = r.get<settings::ISourceFolderRepository>();
        auto& imageProcessingRepository = r.get<IImageProcessingRepository>();
        auto& logRepository = r.get<log::ILogRepository>();
        return std::make_shared<RegenerationService>(sourceFolderRepository, imageProcessingRepository,
                                                     logRepository, r.get<HostContext>().loop.asioExecutor());
    });
    registry.registerLazySingleton<StartupRepairService>([](ServiceRegistry& r) {
        auto& sourceFolderRepository = r.get<settings::ISourceFolderRepository>();
        auto& imageProcessingRepository = r.get<IImageProcessingRepository>();
        auto& logRepository = r.get<log::ILogRepository>();
        auto& host = r.get<HostContext>();
        return std::make_shared<StartupRepairService>(sourceFolderRepository, imageProcessingRepository,
                                                      logRepository, host.loop.asioExecutor(),
                                                      host.workers.asioExecutor());
    });
}

void InjectionContainer::_initFeatureApiServer(ServiceRegistry& registry) {
    registry.registerLazySingleton<api::IPatientRepository>([](ServiceRegistry& r) {
        auto& sourceFolderRepository = r.get<settings::ISourceFolderRepository>();
        auto& logRepository = r.get<log::ILogRepository>();
        // Disk work runs on the file workers, and each repository gets its own AtomicFileWriter.
        return std::make_shared<api::PatientRepositoryImpl>(
            sourceFolderRepository, logRepository, r.get<HostContext>().fileWorkers.asioExecutor(),
            std::make_shared<AtomicFileWriter>(), r.get<KeyedSharedMutex>());
    });
    registry.registerLazySingleton<api::IMediaRepository>([](ServiceRegistry& r) {
        auto& sourceFolderRepository = r.get<settings::ISourceFolderRepository>();
        auto& imageProcessingRepository = r.get<image_processing::IImageProcessingRepository>();
        auto& logRepository = r.get<log::ILogRepository>();
        auto& host = r.get<HostContext>();
        return std::make_shared<api::MediaRepositoryImpl>(
            sourceFolderRepository, imageProcessingRepository, logRepository, host.fileWorkers.asioExecutor(),
            std::make_shared<AtomicFileWriter>(), std::make_shared<FolderWatch>(host.loop.asioExecutor()),
            r.get<KeyedSharedMutex>());
    });
    registry.registerLazySingleton<api::IUserStatsRepository>([](ServiceRegistry& r) {
        auto& sourceFolderRepository = r.get<settings::ISourceFolderRepository>();
        auto& logRepository = r.get<log::ILogRepository>();
        return std::make_shared<api::UserStatsRepositoryImpl>(sourceFolderRepository, logRepository);
    });
    registry.registerLazySingleton<api::AccessKeyService>([](ServiceRegistry& r) {
        return std::make_shared<api::AccessKeyService>(r.get<HostContext>().preferences);
    });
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
        config.diskExecutor = host.fileWorkers.asioExecutor();
        config.port = host.apiPort;
        // A pointer to the registry-owned AccessKeyService, which must outlive the server.
        config.accessKeys = &r.get<api::AccessKeyService>();
        auto service =
            std::make_shared<api::ApiServerService>(logRepository, patientRepository, mediaRepository,
                                                    userStatsRepository, versionService, std::move(config));
        // Every start of the server, whoever asks for it, repairs in the background what a crash may
        // have left in the source folder; every stop cancels that repair.
        r.get<image_processing::StartupRepairService>().followServer(service->statusStreamWithInitial(),
                                                                     host.loop.executor());
        return service;
    });
}

} // namespace orvane::core
