/*
 * Tests StartupRepairService: on start it removes older temporary files under the source folder
 * and makes whatever thumbnails and previews are missing, using the edited version as the source
 * when one exists, then logs one summary line that says finished or cancelled. The fixture builds
 * the real ImageProcessingRepositoryImpl on a fake portable resizer that records each call, writes
 * the output file and can hold the next call until released. The repair runs on the server test
 * base's loop with one image worker. Tests either call start and waitForCurrentRepair directly, or
 * follow the API server's status stream so that server starts and stops drive the repair.
 */
#include "features/image_processing/application/services/startup_repair_service.h"

#include "core/async/image_workers.h"
#include "features/image_processing/application/services/image_resizing_service.h"
#include "features/image_processing/data/repositories/image_processing_repository_impl.h"

#include "support/api_server_test_fixture.h"
#include "support/features/image_processing/domain/fake_image_resizer_repository.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "support/http_test_client.h"
#include "support/temp_dir.h"

#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

using namespace orvane;
using namespace orvane::test;
using image_processing::StartupRepairService;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Files aged two minutes are old enough to be removed, while a temporary file five seconds old is
// kept.
constexpr auto kOld = 2min;
// A summary line is any log record whose message starts with this text.
const std::string kSummaryPrefix = "[DEBUG] StartupRepairService: Repair of ";

class StartupRepairServiceTest : public ApiServerTestBase {
protected:
    // The portable resizer's stand-in writes a derived file and answers true, unless a test says not.
    StartupRepairServiceTest() { resizer.writesFile = true; }

    // A held resize is released and any repair cancelled on the loop before the base tears down,
    // so no repair is left waiting on a held call.
    void TearDown() override {
        onLoopValue([&] { resizer.release(); });
        onLoop([&] { return repair.cancel(); });
        ApiServerTestBase::TearDown();
    }

    // Writes a file last modified `age` ago.
    fs::path put(const fs::path& path, std::chrono::seconds age = kOld) {
        writeFile(path, "jpeg");
        // Moves the modification time back by age, because the repair decides from it whether a
        // temporary file may be removed.
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    }
    // Photographs photo_<i>.jpg of the patient, made some time ago.
    std::vector<std::string> addPhotographs(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(put(patient / "medias" / ("photo_" + std::to_string(i) + ".jpg")).string());
        }
        return paths;
    }
    // Starts a repair and waits for it in the same loop coroutine. The result is empty when no
    // repair ran, as with no usable source folder.
    std::optional<StartupRepairService::Summary> repairNow() {
        return onLoop([&]() -> boost::asio::awaitable<std::optional<StartupRepairService::Summary>> {
            repair.start();
            co_return co_await repair.waitForCurrentRepair();
        });
    }
    std::vector<FakeLogRepository::Record> summaryLines() const {
        std::vector<FakeLogRepository::Record> lines;
        for (const auto& record : logs.records()) {
            // rfind from position 0 matches only at the start, so this is a prefix test.
            if (record.message.rfind(kSummaryPrefix, 0) == 0) {
                lines.push_back(record);
            }
        }
        return lines;
    }
    std::string summaryLine(const std::string& outcome) const {
        // For example, the source path followed by "finished: 1 temporary files removed, 5 derived
        // images made, 0 failed".
        return kSummaryPrefix + source.string() + " " + outcome;
    }
    bool hasDerivedImages(const std::string& mediaPath) {
        return fs::is_regular_file(images.getThumbnailPathFromMediaPath(mediaPath)) &&
               fs::is_regular_file(images.getPreviewPathFromMediaPath(mediaPath));
    }
    // Creates the server service, then subscribes the repair on the loop to its status stream,
    // which begins with the current status.
    void followServer() {
        makeService();
        onLoopValue([&] { repair.followServer(service->statusStreamWithInitial(), loop.executor()); });
    }
    // (output, source) of each resizer call.
    std::set<std::pair<std::string, std::string>> resizerCalls() const {
        std::set<std::pair<std::string, std::string>> calls;
        for (const auto& call : resizer.journal()) {
            calls.emplace(call.outputPath, call.sourcePath);
        }
        return calls;
    }
    void waitUntilHeld() {
        // Blocks the test thread until the fake resizer reports a held call, so the later steps
        // act while a photograph is under way.
        ASSERT_TRUE(eventually([&] { return resizer.holding(); }));
    }

    TempDir dir;
    fs::path source = dir / "source";
    fs::path patient = source / "user_1" / "Jean Dupont patient_a";
    FakeSourceFolderRepository sourceFolder{source.string()};
    orvane::test::FakeImageResizerRepository absentNative =
        orvane::test::FakeImageResizerRepository::absent();
    orvane::test::FakeImageResizerRepository resizer{"portable"};
    // The native resizer is absent, so every resize falls to the recording portable fake.
    image_processing::ImageResizingService resizing{absentNative, resizer};
    core::KeyedSharedMutex patientLocks;
    // logs and loop come from ApiServerTestBase; workers is declared before repair, which takes
    // its executor.
    image_processing::ImageProcessingRepositoryImpl images{logs, resizing, patientLocks};
    core::ImageWorkers workers{1};
    StartupRepairService repair{sourceFolder, images, logs, loop.asioExecutor(), workers.asioExecutor()};
};

TEST_F(StartupRepairServiceTest, MakesOnlyTheMissingDerivedImagesTheEditedVersionFirst) {
    // none lacks both images and thumbOnly lacks its preview, while complete lacks nothing.
    // withEdited lacks both and has an edited version.
    const std::string none = put(patient / "medias" / "none_1.jpg");
    const std::string thumbOnly = put(patient / "medias" / "thumb_only_2.jpg");
    put(images.getThumbnailPathFromMediaPath(thumbOnly));
    const std::string complete = put(patient / "medias" / "complete_3.jpg");
    put(images.getThumbnailPathFromMediaPath(complete));
    put(images.getPreviewPathFromMediaPath(complete));
    const std::string withEdited = put(patient / "medias" / "edited_4.jpg");
    const std::string edited = put(patient / "edited" / "edited_4.jpg");
    // leftover is old and gets removed (1). young is five seconds old and stays.
    const fs::path leftover = put(patient / "medias" / ".none_1.jpg.0123456789ab.tmp");
    const fs::path young = put(patient / "medias" / ".young.jpg.0123456789ab.tmp", 5s);

    const auto summary = repairNow();

    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->temporaryFilesRemoved, 1);
    // 2 for none, 1 for thumbOnly and 2 for withEdited make 5. The expected calls show
    // withEdited's images resized from the edited file.
    EXPECT_EQ(summary->derivedImagesMade, 5);
    EXPECT_EQ(summary->derivedImagesFailed, 0);
    EXPECT_FALSE(summary->cancelled);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(young));
    for (const std::string& photograph : {none, thumbOnly, complete, withEdited}) {
        EXPECT_TRUE(hasDerivedImages(photograph)) << photograph;
    }
    const std::set<std::pair<std::string, std::string>> expectedCalls = {
        {images.getThumbnailPathFromMediaPath(none), none},
        {images.getPreviewPathFromMediaPath(none), none},
        {images.getPreviewPathFromMediaPath(thumbOnly), thumbOnly},
        {images.getThumbnailPathFromMediaPath(withEdited), edited},
        {images.getPreviewPathFromMediaPath(withEdited), edited},
    };
    EXPECT_EQ(resizerCalls(), expectedCalls);
    ASSERT_EQ(summaryLines().size(), 1u);
    EXPECT_EQ(summaryLines()[0].level, "info");
    EXPECT_EQ(summaryLines()[0].message,
              summaryLine("finished: 1 temporary files removed, 5 derived images made, 0 failed"));
}

TEST_F(StartupRepairServiceTest, CountsTheDerivedImagesTheResizersCouldNotMake) {
    // The resizer answers false and writes nothing, so each of the 2 photographs fails twice: 4
    // failed, 0 made.
    resizer.writesFile = false;
    resizer.answer = false;
    const auto photographs = addPhotographs(2);

    const auto summary = repairNow();

    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->derivedImagesMade, 0);
    EXPECT_EQ(summary->derivedImagesFailed, 4);
    ASSERT_EQ(summaryLines().size(), 1u);
    EXPECT_EQ(summaryLines()[0].message,
              summaryLine("finished: 0 temporary files removed, 0 derived images made, 4 failed"));
}

TEST_F(StartupRepairServiceTest, WithoutASourceFolderNothingIsRepairedOrCreated) {
    struct Case {
        std::optional<std::string> setting;
        std::string warning; // empty: nothing logged
    };
    // An unset or empty setting is skipped silently. A configured path that does not exist logs
    // one warning, and the repair never creates the folder.
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {"", ""},
        {source.string(),
         "[DEBUG] StartupRepairService: Source folder not found, nothing repaired: " + source.string()},
    };
    for (const Case& c : cases) {
        logs.clear();
        sourceFolder.set(c.setting);
        EXPECT_FALSE(repairNow());
        EXPECT_TRUE(summaryLines().empty());
        if (c.warning.empty()) {
            EXPECT_TRUE(logs.records().empty());
        } else {
            EXPECT_TRUE(logs.has("warning", c.warning));
        }
        EXPECT_FALSE(fs::exists(source));
    }
}

TEST_F(StartupRepairServiceTest, EveryStartOfTheServerRepairsItsSourceFolder) {
    followServer();
    const fs::path first = put(patient / "medias" / ".first.jpg.0123456789ab.tmp");
    const auto photographs = addPhotographs(1);

    // The first start removes one temporary file and makes the photograph's 2 images.
    startServer();
    ASSERT_TRUE(logAppears(kSummaryPrefix));
    EXPECT_EQ(summaryLines()[0].message,
              summaryLine("finished: 1 temporary files removed, 2 derived images made, 0 failed"));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(hasDerivedImages(photographs[0]));

    stopServer();
    // Before the second start a temporary file is put in the thumb folder. That repair removes it
    // and makes nothing, since the photograph is now complete.
    const fs::path second = put(patient / "thumb" / ".second.jpg.0123456789ab.tmp");
    startServer();
    ASSERT_TRUE(eventually([&] { return summaryLines().size() == 2; }));
    EXPECT_EQ(summaryLines()[1].message,
              summaryLine("finished: 1 temporary files removed, 0 derived images made, 0 failed"));
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(StartupRepairServiceTest, TheServerStartsAtOnceAndItsStopCancelsTheRepair) {
    followServer();
    const auto photographs = addPhotographs(3);
    // Holds the first resize, so the server's stop arrives while the repair's first photograph is
    // under way.
    resizer.holdNext = true;

    startServer();
    waitUntilHeld();
    // The server runs and answers while the repair's first derived image is still being made.
    EXPECT_TRUE(onLoopValue([&] { return service->isRunning(); }));
    HttpTestClient client(onLoopValue([&] { return service->boundPort(); }));
    // The API already answers while the repair is held, so the server start does not wait for it.
    EXPECT_EQ(client.request("GET", "/api/status").status, 200);

    stopServer();
    onLoopValue([&] { resizer.release(); });
    ASSERT_TRUE(eventually([&] { return !summaryLines().empty(); }));

    // The photograph under way was finished; no other was started.
    EXPECT_EQ(summaryLines()[0].message,
              summaryLine("cancelled: 0 temporary files removed, 2 derived images made, 0 failed"));
    EXPECT_EQ(onLoopValue([&] { return resizer.journal().size(); }), 2u);
    EXPECT_EQ(std::count_if(photographs.begin(), photographs.end(),
                            [&](const std::string& path) { return hasDerivedImages(path); }),
              1);
}

TEST_F(StartupRepairServiceTest, CancelCompletesOnceThePhotographUnderWayIsDone) {
    const auto photographs = addPhotographs(2);
    resizer.holdNext = true;
    onLoopValue([&] { repair.start(); });
    waitUntilHeld();

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // cancel is spawned on the loop, and its completion handler sets the shared flag.
    onLoopValue([&] {
        boost::asio::co_spawn(loop.asioExecutor(), repair.cancel(),
                              [cancelled](std::exception_ptr) { *cancelled = true; });
    });
    // Time for a cancel that did not wait for the photograph under way to complete.
    std::this_thread::sleep_for(50ms);
    // After 50 ms cancel must still be pending, because it waits for the held photograph.
    EXPECT_FALSE(*cancelled) << "a photograph is still being made";

    onLoopValue([&] { resizer.release(); });
    ASSERT_TRUE(eventually([&] { return cancelled->load(); }));
    // Once released, the held photograph's two images complete the cancel, and
    // waitForCurrentRepair then finds no repair.
    EXPECT_EQ(onLoopValue([&] { return resizer.journal().size(); }), 2u);
    EXPECT_FALSE(onLoop([&] { return repair.waitForCurrentRepair(); }))
        << "the cancelled repair is forgotten";
}

TEST_F(StartupRepairServiceTest, ARestartWaitsForTheRepairUnderWayToEnd) {
    const auto photographs = addPhotographs(3);
    resizer.holdNext = true;
    onLoopValue([&] { repair.start(); });
    waitUntilHeld();

    // A second start while the first repair is held must wait for that repair to end instead of
    // running beside it.
    onLoopValue([&] { repair.start(); });
    // Time enough for a second repair that did not wait to walk the folder and ask for the derived
    // images of the photograph still under way.
    std::this_thread::sleep_for(200ms);
    onLoopValue([&] { resizer.release(); });
    const auto summary = onLoop([&] { return repair.waitForCurrentRepair(); });

    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->cancelled);
    // The first repair is cancelled after finishing the held photograph (2 made). The second makes
    // the remaining two photographs' 4, with at most one resize in flight at any time.
    EXPECT_EQ(summary->derivedImagesMade, 4) << "the two photographs the first repair left";
    EXPECT_EQ(resizer.mostInFlight, 1) << "one photograph at a time";
    for (const std::string& photograph : photographs) {
        EXPECT_TRUE(hasDerivedImages(photograph)) << photograph;
    }
    ASSERT_EQ(summaryLines().size(), 2u);
    EXPECT_EQ(summaryLines()[0].message,
              summaryLine("cancelled: 0 temporary files removed, 2 derived images made, 0 failed"));
}

} // namespace
