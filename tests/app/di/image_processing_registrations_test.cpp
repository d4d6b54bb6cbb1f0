// The image processing part of the registry: lazily made, one object each, wired to the shared log
// facade, and working end to end with the portable resizer.
#include "app/di/injection_container.h"

#include "features/image_processing/application/services/image_resizing_service.h"
#include "features/image_processing/domain/i_image_processing_repository.h"
#include "features/image_processing/domain/i_regeneration_service.h"
#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"
#include "support/async_test_support.h"
#include "support/core/preferences/in_memory_preferences.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "support/images_pixel_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvane;
using image_processing::IImageProcessingRepository;
using image_processing::ImageResizingService;
using image_processing::IRegenerationService;
using image_processing::SoftwareImageResizerRepository;

namespace {

// The test drives the registry as the program does: init runs on the app loop, and each request is
// made from a coroutine on that same loop.
TEST(ImageProcessingRegistrationsTest, MadeOnFirstRequestOnceAndWorking) {
    test::TempDir dir;
    core::BinaryMessenger messenger;
    core::AppLoop loop;
    core::ImageWorkers workers(2);
    core::FileWorkers fileWorkers(1);
    core::InMemoryPreferences preferences;
    // The log folder is placed inside the temporary directory, so the log facade that init builds
    // writes there.
    core::HostContext host{messenger, loop, workers, fileWorkers, preferences, dir / "logs"};
    core::ServiceRegistry registry;
    // The loop must be running before runOn, because init is awaited on the loop's executor; runOn
    // returns only once init has finished.
    loop.start();
    test::runOn(loop.asioExecutor(), core::InjectionContainer::init(registry, host));
    // Until the log and settings features register theirs, stand-ins fill the gaps.
    if (!registry.isRegistered<log::ILogRepository>()) {
        // Registering only when the type is absent leaves any registration that init already made
        // in place.
        registry.registerSingleton<log::ILogRepository>(std::make_shared<test::FakeLogRepository>());
    }
    if (!registry.isRegistered<settings::ISourceFolderRepository>()) {
        registry.registerSingleton<settings::ISourceFolderRepository>(
            std::make_shared<test::FakeSourceFolderRepository>());
    }
    // These are checked before any get: init alone must not have built any part of the
    // image-processing chain.
    EXPECT_FALSE(registry.isMade<SoftwareImageResizerRepository>());
    EXPECT_FALSE(registry.isMade<ImageResizingService>());
    EXPECT_FALSE(registry.isMade<IImageProcessingRepository>());
    EXPECT_FALSE(registry.isMade<IRegenerationService>());

    test::runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<void> {
        // A single request for the regeneration service builds the chain beneath it, as the isMade
        // checks that follow show; a second get must return the same address.
        auto& regeneration = registry.get<IRegenerationService>();
        EXPECT_EQ(&regeneration, &registry.get<IRegenerationService>());
        EXPECT_TRUE(registry.isMade<IImageProcessingRepository>());
        EXPECT_TRUE(registry.isMade<ImageResizingService>());
        EXPECT_TRUE(registry.isMade<SoftwareImageResizerRepository>());

        // The thumbnail and preview of a photograph are made through the registry's objects.
        const std::string photo = (dir / "P" / "medias" / "photo.jpg").string();
        // The 800-pixel-wide JPEG is written under P/medias, and the generated files are read back
        // from the sibling thumb and preview folders.
        test::writeFile(photo, test::encodeJpeg(test::Pixels::filled(800, 600, 200, 100, 50)));
        // The generation is awaited inside the coroutine, so both files exist by the time runOn
        // returns.
        co_await registry.get<IImageProcessingRepository>().generateThumbnailAndPreview(std::nullopt, photo);
    }());
    // For this 800-wide source, the thumbnail is expected at 400 pixels wide and the preview at
    // the full 800.
    EXPECT_EQ(test::decodeJpeg(test::readFile(dir / "P" / "thumb" / "photo_thumb.jpg")).width, 400);
    EXPECT_EQ(test::decodeJpeg(test::readFile(dir / "P" / "preview" / "photo_preview.jpg")).width, 800);
    loop.stop();
}

} // namespace
