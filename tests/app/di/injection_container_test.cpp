/*
 * Checks the registry that InjectionContainer::init fills. It covers which objects init builds at
 * once, that the others are built on their first get and then returned at the same address, and
 * the exact order of registration. It also checks that a request for an unregistered type throws
 * std::logic_error, and that patient files are still written while every image worker is held. A
 * fixture starts the app loop and runs init on it before each test, then stops the loop
 * afterwards. Every registry request goes through onLoop, so it runs on the loop's executor.
 */
#include "app/di/injection_container.h"

#include "core/async/keyed_shared_mutex.h"
#include "core/services/auto_start_web_service_state_service.h"
#include "core/services/auto_updater_service.h"
#include "core/services/launch_at_startup_service.h"
#include "core/services/version_service.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/api_server/domain/repositories/i_user_stats_repository.h"
#include "features/image_processing/application/services/image_resizing_service.h"
#include "features/image_processing/application/services/startup_repair_service.h"
#include "features/image_processing/domain/i_image_processing_repository.h"
#include "features/image_processing/domain/i_regeneration_service.h"
#include "features/image_processing/infrastructure/native/native_image_resizer_repository.h"
#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"
#include "features/log/domain/i_log_repository.h"
#include "features/log/domain/usecases/open_latest_log_file_use_case.h"
#include "features/log/domain/usecases/open_logs_folder_use_case.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"
#include "support/core/preferences/in_memory_preferences.h"

#include "support/async_test_support.h"
#include "support/channel_call_recorder.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <typeindex>

using namespace orvane::core;
using orvane::test::runOn;

namespace {

// This type is never given to the registry; it exists only to exercise the failure path for an
// unknown type.
struct NeverRegistered {};

class InjectionContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loop is started first because init is awaited on its executor.
        loop.start();
        runOn(loop.asioExecutor(), InjectionContainer::init(registry, host));
    }
    // The loop is stopped after each test, while the fixture's members are still alive.
    void TearDown() override { loop.stop(); }

    // Registry work happens on the app loop, as in the program.
    template <class F> auto onLoop(F f) {
        // Wraps a plain call to f in a coroutine, so that f's result, or its exception, comes back
        // to the test thread. Capturing f by reference holds because runOn returns the value only
        // after the coroutine has finished.
        return runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<decltype(f())> {
            co_return f();
        }());
    }

    orvane::test::TempDir tmp;
    AppLoop loop;
    ImageWorkers workers{1};
    FileWorkers fileWorkers{1};
    BinaryMessenger messenger;
    InMemoryPreferences preferences;
    // host is declared after the members it is built from, so they are initialized before it;
    // registry is declared last, so it is destroyed first.
    HostContext host{messenger, loop, workers, fileWorkers, preferences, tmp / "logs"};
    ServiceRegistry registry;
};

// After init only the version service and the log facade are built; every other listed type stays
// unbuilt until someone requests it.
TEST_F(InjectionContainerTest, OnlyTheVersionServiceAndTheLogFacadeAreMadeDuringInit) {
    EXPECT_TRUE(registry.isMade<VersionService>());
    EXPECT_TRUE(registry.isMade<orvane::log::ILogRepository>());
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "logs")) << "the log facade made its folder";
    EXPECT_FALSE(registry.isMade<AutoStartWebServiceStateService>());
    EXPECT_FALSE(registry.isMade<AutoUpdaterService>());
    EXPECT_FALSE(registry.isMade<LaunchAtStartupService>());
    EXPECT_FALSE(registry.isMade<orvane::log::OpenLogsFolderUseCase>());
    EXPECT_FALSE(registry.isMade<orvane::log::OpenLatestLogFileUseCase>());
    EXPECT_FALSE(registry.isMade<orvane::settings::ISourceFolderRepository>());
}

TEST_F(InjectionContainerTest, ALazyObjectIsMadeOnFirstRequestAndReturnedEverAfter) {
    // The first address is kept; a later get, through a separate onLoop call, must return the same
    // object, so there is one instance per type.
    auto* first = onLoop([&] { return &registry.get<AutoUpdaterService>(); });
    EXPECT_TRUE(registry.isMade<AutoUpdaterService>());
    EXPECT_EQ(onLoop([&] { return &registry.get<AutoUpdaterService>(); }), first);
    EXPECT_EQ(onLoop([&] { return &registry.get<orvane::settings::ISourceFolderRepository>(); }),
              onLoop([&] { return &registry.get<orvane::settings::ISourceFolderRepository>(); }));
    EXPECT_EQ(onLoop([&] { return &registry.get<AutoStartWebServiceStateService>(); }),
              onLoop([&] { return &registry.get<AutoStartWebServiceStateService>(); }));
    EXPECT_EQ(onLoop([&] { return &registry.get<LaunchAtStartupService>(); }),
              onLoop([&] { return &registry.get<LaunchAtStartupService>(); }));
}

TEST_F(InjectionContainerTest, BothLogUseCasesHoldTheRegisteredLogFacade) {
    // Each use case exposes its repository; both must be the very object the registry returns for
    // ILogRepository, compared by address.
    auto* log = onLoop([&] { return &registry.get<orvane::log::ILogRepository>(); });
    auto* folder = onLoop([&] { return &registry.get<orvane::log::OpenLogsFolderUseCase>().repository(); });
    auto* latest =
        onLoop([&] { return &registry.get<orvane::log::OpenLatestLogFileUseCase>().repository(); });
    EXPECT_EQ(folder, log);
    EXPECT_EQ(latest, log);
}

TEST_F(InjectionContainerTest, AnUnregisteredTypeFailsAtOnce) {
    // The exception thrown on the loop passes out through runOn and onLoop, so EXPECT_THROW sees
    // it on the test thread.
    EXPECT_THROW(onLoop([&] { return &registry.get<NeverRegistered>(); }), std::logic_error);
}

TEST_F(InjectionContainerTest, RegistrationsFollowTheRegistryTable) {
    // registrationOrder lists types in the order init registered them. The whole sequence is
    // compared, so any registration that init adds, removes or moves must be mirrored here.
    const std::vector<std::type_index> expected = {
        typeid(HostContext),
        typeid(AutoStartWebServiceStateService),
        typeid(AutoUpdaterService),
        typeid(LaunchAtStartupService),
        typeid(VersionService),
        typeid(orvane::core::KeyedSharedMutex),
        typeid(orvane::log::OpenLogsFolderUseCase),
        typeid(orvane::log::OpenLatestLogFileUseCase),
        typeid(orvane::log::ILogRepository),
        typeid(orvane::settings::ISourceFolderRepository),
        typeid(orvane::image_processing::NativeImageResizerRepository),
        typeid(orvane::image_processing::SoftwareImageResizerRepository),
        typeid(orvane::image_processing::ImageResizingService),
        typeid(orvane::image_processing::IImageProcessingRepository),
        typeid(orvane::image_processing::IRegenerationService),
        typeid(orvane::image_processing::StartupRepairService),
        typeid(orvane::api::IPatientRepository),
        typeid(orvane::api::IMediaRepository),
        typeid(orvane::api::IUserStatsRepository),
        typeid(orvane::api::AccessKeyService),
        typeid(orvane::api::ApiServerService),
    };
    EXPECT_TRUE(registry.registrationOrder() == expected);
}

TEST_F(InjectionContainerTest, TheApiServerIsMadeOnFirstRequestWithWhatItNeeds) {
    EXPECT_FALSE(registry.isMade<orvane::api::ApiServerService>());
    EXPECT_FALSE(registry.isMade<orvane::api::IPatientRepository>());
    // Requesting the server builds its dependencies: the three repositories, the access key
    // service, the image-processing repository and the native resizer.
    auto* server = onLoop([&] { return &registry.get<orvane::api::ApiServerService>(); });
    EXPECT_EQ(onLoop([&] { return &registry.get<orvane::api::ApiServerService>(); }), server);
    EXPECT_TRUE(registry.isMade<orvane::api::IPatientRepository>());
    EXPECT_TRUE(registry.isMade<orvane::api::IMediaRepository>());
    EXPECT_TRUE(registry.isMade<orvane::api::IUserStatsRepository>());
    EXPECT_TRUE(registry.isMade<orvane::api::AccessKeyService>()); // the server checks keys with it
    EXPECT_TRUE(registry.isMade<orvane::image_processing::IImageProcessingRepository>());
    EXPECT_TRUE(registry.isMade<orvane::image_processing::NativeImageResizerRepository>());
    // Not needed by the server, so still not made.
    EXPECT_FALSE(registry.isMade<orvane::image_processing::IRegenerationService>());
    // Types outside the server's dependency chain stay unbuilt.
    EXPECT_FALSE(registry.isMade<AutoUpdaterService>());
}

TEST_F(InjectionContainerTest, TheLogFacadeWritesIntoTheHostsLogFolder) {
    onLoop([&] {
        auto& log = registry.get<orvane::log::ILogRepository>();
        log.logInfo("[DEBUG] InjectionContainerTest: hello");
        // The log is flushed before the file is read, so that the line is already on disk.
        log.flush();
        return 0;
    });
    // Each line in main.log carries a "│ " prefix before the message text, and the search includes
    // that prefix.
    EXPECT_NE(
        orvane::test::readFile(tmp / "logs" / "main.log").find("│ [DEBUG] InjectionContainerTest: hello"),
        std::string::npos);
}

// Decodes may hold every image worker for seconds (a large photograph waiting for the decode budget):
// a patient's folder and information file are written all the same.
TEST_F(InjectionContainerTest, PatientFilesAreWrittenWhileEveryImageWorkerIsBusy) {
    // Fakes the platform channel by answering its startAccessing call with true.
    orvane::test::ChannelCallRecorder bookmarks{messenger, "orvane_server_app/macos_security_scoped_bookmark",
                                                loop.executor()};
    bookmarks.answerValue("startAccessing", Value(true));
    std::filesystem::create_directories(tmp / "source");
    // The source folder preference is set to an existing temporary folder before the patient
    // repository is first requested.
    preferences.setString("source_folder_path", (tmp / "source").string());

    std::promise<void> decodesEnd;
    std::shared_future<void> ended = decodesEnd.get_future().share();
    // The single image worker (workers{1}) blocks on the shared future until decodesEnd is set,
    // standing in for a long decode.
    boost::asio::post(workers.asioExecutor(), [ended] { ended.wait(); });
    // The patient work is spawned on the app loop with use_future, so the test thread can wait
    // with a time limit instead of blocking in runOn.
    auto edited = boost::asio::co_spawn(
        loop.asioExecutor(),
        [&]() -> boost::asio::awaitable<std::string> {
            auto& patients = registry.get<orvane::api::IPatientRepository>();
            co_await patients.initUser("u");
            auto patient = co_await patients.createPatient("Jeanne", "Durand", "u");
            patient = co_await patients.updatePatient("Jeanne", "Martin", patient.id, "u");
            co_return patient.lastName;
        },
        boost::asio::use_future);
    // If the patient edit had to wait for the held image worker, this wait ends in a timeout after
    // 10 seconds.
    const auto status = edited.wait_for(std::chrono::seconds(10));
    // The worker is released before any assertion can return from the test, so it is never left
    // waiting forever.
    decodesEnd.set_value();
    ASSERT_EQ(status, std::future_status::ready) << "the patient edit waited for the image workers";
    // updatePatient changed the last name, so the returned patient carries "Martin".
    EXPECT_EQ(edited.get(), "Martin");
}

} // namespace
