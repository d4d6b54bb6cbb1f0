/*
 * Tests the repository that makes a thumbnail and a preview from a patient's photograph. It covers
 * how derived file names and folders are formed, which resizer calls are made and in what order,
 * and how failures are logged and rethrown. It also checks how generation and a rename of the
 * patient folder wait for each other on a keyed patient lock. Both resizers given to the resizing
 * service append to one shared journal, so a test reads the order and arguments of every call from
 * it. With the native resizer set not to answer, the service goes on to the software one, so each
 * derived kind shows as a native call followed by a software call.
 */
#include "features/image_processing/data/repositories/image_processing_repository_impl.h"

#include "core/async/image_workers.h"
#include "core/errors/errors.h"
#include "core/storage/storage_layout.h"
#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"
#include "support/async_test_support.h"
#include "support/features/image_processing/domain/fake_image_resizer_repository.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "support/images_pixel_fixture.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <filesystem>

using orvane::image_processing::ImageProcessingRepositoryImpl;
using orvane::image_processing::ImageResizingService;
using orvane::image_processing::RegenerationType;
using orvane::test::FakeImageResizerRepository;
using orvane::test::ResizerCall;
namespace fs = std::filesystem;

namespace {

// Text the repository logs whenever generation fails; tests find the record by it.
const char* kGenerationError = "[DEBUG] ImageProcessingRepositoryImpl: Error generating thumbnail/preview";

class ImageProcessingRepositoryImplTest : public ::testing::Test {
protected:
    // Writes a real source photo under a patient folder's medias subfolder, because generation
    // checks that the source exists before any resizing.
    ImageProcessingRepositoryImplTest() {
        native.answer = false;
        photo = (dir / "Jean Dupont patient_abc" / "medias" / "photo_1.jpeg").string();
        orvane::test::writeFile(photo, "photo bytes");
    }
    // Runs generation for the current photo to completion on io; bytes, when given, stand for
    // content already read, and nullopt reaches the resizer as no bytes.
    void generate(RegenerationType type, std::optional<std::string_view> bytes = std::nullopt) {
        orvane::test::runAwaitable(io, repository.generateThumbnailAndPreview(bytes, photo, type));
    }
    std::string patient() const { return (dir / "Jean Dupont patient_abc").string(); }

    boost::asio::io_context io;
    orvane::test::TempDir dir;
    orvane::test::FakeLogRepository log;
    // Shared by both resizers so that their entries interleave in true call order.
    std::shared_ptr<std::vector<ResizerCall>> journal = std::make_shared<std::vector<ResizerCall>>();
    FakeImageResizerRepository native{"native", journal};
    FakeImageResizerRepository software{"software", journal};
    ImageResizingService resizing{native, software};
    // The same keyed lock the repository is given, so a test can hold a patient's key and make
    // generation wait.
    orvane::core::KeyedSharedMutex patientLocks;
    // Declared after log, resizing and patientLocks so that those members are built before it.
    ImageProcessingRepositoryImpl repository{log, resizing, patientLocks};
    std::string photo;
};

// The suffix goes before the last dot of the file name only, and any directory part is dropped:
// "archive.tar.gz" gives "archive.tar_thumb.gz", a name whose only dot leads it counts as having
// no extension, "trailing." keeps its empty extension, and the dot in "folder.d" is ignored.
TEST_F(ImageProcessingRepositoryImplTest, NamesDerivedFiles) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"IMG_0042_1700000000000.JPG", "IMG_0042_1700000000000_thumb.JPG",
         "IMG_0042_1700000000000_preview.JPG"},
        {"photo_1.jpeg", "photo_1_thumb.jpeg", "photo_1_preview.jpeg"},
        {"archive.tar.gz", "archive.tar_thumb.gz", "archive.tar_preview.gz"},
        {"noextension", "noextension_thumb", "noextension_preview"},
        {".hidden", ".hidden_thumb", ".hidden_preview"},
        {".hidden.jpg", ".hidden_thumb.jpg", ".hidden_preview.jpg"},
        {"trailing.", "trailing_thumb.", "trailing_preview."},
        {"folder.d/photo", "photo_thumb", "photo_preview"},
    };
    for (const auto& [name, thumb, preview] : cases) {
        EXPECT_EQ(repository.getThumbnailFileName(name), thumb) << name;
        EXPECT_EQ(repository.getPreviewFileName(name), preview) << name;
    }
}

// The folder holding the media file, medias or edited, is swapped for a sibling thumb or preview
// folder.
TEST_F(ImageProcessingRepositoryImplTest, DerivedPathsSitBesideTheMediaFolder) {
    EXPECT_EQ(repository.getThumbnailPathFromMediaPath("/src/user_1/P/medias/photo_1.jpeg"),
              "/src/user_1/P/thumb/photo_1_thumb.jpeg");
    EXPECT_EQ(repository.getPreviewPathFromMediaPath("/src/user_1/P/medias/photo_1.jpeg"),
              "/src/user_1/P/preview/photo_1_preview.jpeg");
    // The edited version maps to the same derived files.
    EXPECT_EQ(repository.getThumbnailPathFromMediaPath("/src/user_1/P/edited/photo_1.jpeg"),
              "/src/user_1/P/thumb/photo_1_thumb.jpeg");
    EXPECT_EQ(repository.getPreviewPathFromMediaPath("/src/user_1/P/edited/photo_1.jpeg"),
              "/src/user_1/P/preview/photo_1_preview.jpeg");
    EXPECT_EQ(repository.getThumbnailPathFromMediaPath("/medias/a.JPG"), "/thumb/a_thumb.JPG");
    // A relative path whose media folder has no parent gets "." as its base.
    EXPECT_EQ(repository.getThumbnailPathFromMediaPath("medias/a.jpg"), "./thumb/a_thumb.jpg");
}

TEST_F(ImageProcessingRepositoryImplTest, MakesTheThumbnailThenThePreview) {
    const std::string content = "uploaded bytes";
    generate(RegenerationType::both, std::string_view(content));
    // Index 1 and index 3 are therefore the software calls for the thumbnail and the preview.
    ASSERT_EQ(journal->size(), 4u); // native then software, for each kind
    const ResizerCall& thumbnail = journal->at(1);
    EXPECT_EQ(thumbnail.resizer, "software");
    EXPECT_EQ(thumbnail.outputPath, patient() + "/thumb/photo_1_thumb.jpeg");
    EXPECT_EQ(thumbnail.jpegQuality, 75);
    EXPECT_EQ(thumbnail.maxWidth, 400);
    EXPECT_EQ(thumbnail.maxHeight, 400);
    EXPECT_EQ(thumbnail.sourcePath, photo);
    ASSERT_TRUE(thumbnail.bytes.has_value());
    // Compares pointers: the given bytes reach the resizer as a view of the caller's buffer, not
    // as a copy.
    EXPECT_EQ(thumbnail.bytes->data(), content.data());
    // The thumb folder was made before the resizer was called.
    EXPECT_TRUE(thumbnail.outputFolderExisted);
    const ResizerCall& preview = journal->at(3);
    EXPECT_EQ(preview.outputPath, patient() + "/preview/photo_1_preview.jpeg");
    EXPECT_EQ(preview.jpegQuality, 90);
    EXPECT_EQ(preview.maxWidth, 1920);
    EXPECT_EQ(preview.maxHeight, 1920);
    EXPECT_TRUE(preview.outputFolderExisted);
    EXPECT_TRUE(log.records().empty());
}

// Only the requested kind is resized and only its folder is made; with no bytes given, none reach
// the resizer.
TEST_F(ImageProcessingRepositoryImplTest, MakesOnlyTheKindAskedFor) {
    generate(RegenerationType::thumbnail);
    ASSERT_EQ(journal->size(), 2u);
    EXPECT_EQ(journal->at(1).jpegQuality, 75);
    EXPECT_FALSE(journal->at(1).bytes.has_value());
    EXPECT_FALSE(fs::exists(patient() + "/preview"));

    // Clearing lets the indices below start again at the preview's calls.
    journal->clear();
    generate(RegenerationType::preview);
    ASSERT_EQ(journal->size(), 2u);
    EXPECT_EQ(journal->at(1).jpegQuality, 90);
}

// A missing source is rejected before any resizer call or folder creation, raised as a StateError
// whose what() adds "Bad state: " to message(), and logged at level exception.
TEST_F(ImageProcessingRepositoryImplTest, MissingSourceFailsAndIsLogged) {
    photo = (dir / "P" / "medias" / "gone.jpg").string();
    try {
        generate(RegenerationType::both);
        FAIL() << "expected a state error";
    } catch (const orvane::core::StateError& error) {
        EXPECT_EQ(error.message(), "Source image not found: " + photo);
        EXPECT_EQ(std::string(error.what()), "Bad state: Source image not found: " + photo);
    }
    EXPECT_TRUE(journal->empty());
    EXPECT_FALSE(fs::exists(dir / "P" / "thumb"));
    ASSERT_NE(log.find(kGenerationError), nullptr);
    EXPECT_EQ(log.find(kGenerationError)->level, "exception");
    // A folder is not a photograph.
    photo = dir.path().string();
    EXPECT_THROW(generate(RegenerationType::both), orvane::core::StateError);
}

TEST_F(ImageProcessingRepositoryImplTest, ThumbnailFailureSkipsThePreview) {
    // The first native call throws, and that ends the whole generation: no software attempt, no
    // preview, and the same exception rethrown with its text logged.
    native.failWith = std::make_exception_ptr(std::runtime_error("disk full"));
    EXPECT_THROW(generate(RegenerationType::both), std::runtime_error);
    ASSERT_EQ(journal->size(), 1u);
    EXPECT_EQ(journal->at(0).jpegQuality, 75);
    ASSERT_NE(log.find(kGenerationError), nullptr);
    EXPECT_EQ(log.find(kGenerationError)->error, "disk full");

    // A failure in the preview step comes after a finished thumbnail.
    journal->clear();
    log.clear();
    // The first native call goes through and declines, so the thumbnail falls back to software;
    // the second native call, for the preview, throws.
    native.failAfterCalls = 1;
    EXPECT_THROW(generate(RegenerationType::both), std::runtime_error);
    ASSERT_EQ(journal->size(), 3u); // native and software thumbnail, then the failing native preview
    EXPECT_EQ(journal->at(2).jpegQuality, 90);
    EXPECT_NE(log.find(kGenerationError), nullptr);
}

// A photograph in a patient folder of a user folder, as uploads store them; the portable stand-in
// writes a small file where each derived image goes (making the folders it needs, as resizers once did).
class ImageProcessingPatientFolderTest : public ImageProcessingRepositoryImplTest {
protected:
    // The software resizer now writes a file at each output path, and the photo moves into a
    // patient folder inside a user folder whose names carry the ids "1" and "abc" used for the
    // lock key below.
    ImageProcessingPatientFolderTest() {
        software.writesFile = true;
        photo = (before / "medias" / "photo_1.jpeg").string();
        orvane::test::writeFile(photo, "photo bytes");
    }
    // The folders of the user holding patient "abc".
    int patientFolders() const {
        int count = 0;
        // Any folder ending in the patient id counts, so a folder recreated under the old name
        // would show up as a second one.
        for (const auto& entry : fs::directory_iterator(user)) {
            count += entry.path().filename().string().ends_with("patient_abc") ? 1 : 0;
        }
        return count;
    }
    bool hasDerivedImages(const fs::path& folder) const {
        return fs::is_regular_file(folder / "thumb" / "photo_1_thumb.jpeg") &&
               fs::is_regular_file(folder / "preview" / "photo_1_preview.jpeg");
    }

    fs::path user = dir / "user_1";
    fs::path before = user / "Jean Dupont patient_abc";
    fs::path after = user / "Jean Martin patient_abc";
    // Key the rename coroutines hold; generation for this photo is expected to wait on the same
    // key.
    std::string key = orvane::core::storage::StorageLayout::patientLockKey("1", "abc");
};

// Generation is given the old path yet must find the patient's current folder by its id, read and
// write there, and not recreate the old folder; once no folder remains, it throws and creates
// none.
TEST_F(ImageProcessingPatientFolderTest, DerivedImagesGoWhereThePatientIsNowOrNowhere) {
    // The path given names the folder before the change.
    fs::rename(before, after);
    generate(RegenerationType::both);
    EXPECT_TRUE(hasDerivedImages(after));
    EXPECT_EQ(journal->at(1).sourcePath, (after / "medias" / "photo_1.jpeg").string());
    EXPECT_FALSE(fs::exists(before));

    fs::remove_all(after);
    EXPECT_THROW(generate(RegenerationType::both), orvane::core::StateError);
    EXPECT_EQ(patientFolders(), 0);
}

TEST_F(ImageProcessingPatientFolderTest, ARenameWaitsForTheDerivedImagesUnderWayAndTheyForIt) {
    namespace asio = boost::asio;
    // The thumbnail is held on its way, as a large photograph holds a worker.
    software.holdNext = true;
    bool generated = false;
    bool renamed = false;
    auto generation = [&]() -> asio::awaitable<void> {
        co_await repository.generateThumbnailAndPreview(std::nullopt, photo, RegenerationType::both);
        generated = true;
    };
    asio::co_spawn(io, generation(), asio::detached);
    // Runs one handler at a time, so nothing runs past the moment the software resizer starts
    // holding.
    while (!software.holding()) {
        io.run_one();
    }
    // The patient repository renames under the patient's lock held alone.
    auto rename = [&]() -> asio::awaitable<void> {
        // Exclusive, so it must wait until generation's hold on the same key ends.
        auto hold = co_await patientLocks.lockExclusive(key);
        fs::rename(before, after);
        renamed = true;
    };
    asio::co_spawn(io, rename(), asio::detached);
    // poll runs only handlers already ready, so the rename gets as far as waiting for the lock and
    // no further.
    io.poll();
    EXPECT_FALSE(renamed);
    software.release();
    io.run();
    EXPECT_TRUE(generated);
    EXPECT_TRUE(renamed);
    // The derived images were written before the rename and moved with the folder.
    EXPECT_TRUE(hasDerivedImages(after));
    EXPECT_EQ(patientFolders(), 1);

    // The other way round: derived images asked for during a rename wait for it and follow the patient.
    io.restart();
    journal->clear();
    fs::remove_all(after / "thumb");
    fs::remove_all(after / "preview");
    generated = false;
    // Swapping makes before name the folder that now exists, while photo still points into the
    // other one, which is the rename's target.
    std::swap(before, after);
    // A timer set to the largest time point never expires on its own, so the coroutine holds the
    // lock until cancel(); shared ownership keeps the timer alive for the detached coroutine.
    auto held = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
    asio::co_spawn(
        io,
        [&, held]() -> asio::awaitable<void> {
            auto hold = co_await patientLocks.lockExclusive(key);
            boost::system::error_code released;
            // redirect_error stores the cancellation in released instead of throwing, so the
            // rename still runs after cancel().
            co_await held->async_wait(asio::redirect_error(asio::use_awaitable, released));
            fs::rename(before, after);
        },
        asio::detached);
    // Lets the rename coroutine take the exclusive lock and park on the timer before generation
    // starts.
    io.poll();
    asio::co_spawn(io, generation(), asio::detached);
    io.poll();
    EXPECT_TRUE(journal->empty()) << "no derived image is made while the patient is renamed";
    // Cancelling wakes the holder, which renames and drops the lock, letting generation go on in
    // the renamed folder.
    held->cancel();
    io.run();
    EXPECT_TRUE(generated);
    EXPECT_TRUE(hasDerivedImages(after));
    EXPECT_EQ(patientFolders(), 1);
}

// With the real portable resizer and no native plug-in.
class ImageProcessingRepositoryPortableTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    orvane::core::ImageWorkers workers{2};
    orvane::test::TempDir dir;
    orvane::test::FakeLogRepository log;
    // A native resizer reported as absent, so the derived images come from the real software
    // resizer below.
    orvane::test::FakeImageResizerRepository native = orvane::test::FakeImageResizerRepository::absent();
    orvane::image_processing::SoftwareImageResizerRepository software{workers.asioExecutor(),
                                                                      workers.decodeBudget()};
    ImageResizingService resizing{native, software};
    orvane::core::KeyedSharedMutex patientLocks;
    ImageProcessingRepositoryImpl repository{log, resizing, patientLocks};
};

// A 300 by 200 photo fits inside both boxes, 400 and 1920, so each output must keep its size; with
// the type left at its default, both derived files are made.
TEST_F(ImageProcessingRepositoryPortableTest, SmallPhotographIsReEncodedAtEachQualityWithoutEnlarging) {
    const std::string photo = (dir / "P" / "medias" / "small.jpg").string();
    orvane::test::writeFile(photo,
                            orvane::test::encodeJpeg(orvane::test::Pixels::filled(300, 200, 30, 120, 200)));
    orvane::test::runAwaitable(io, repository.generateThumbnailAndPreview(std::nullopt, photo));
    // Returns the second payload byte of the first quantization table segment, the table's first
    // value after its precision and id byte, or -1 if there is no such segment.
    const auto firstQuantizer = [](const std::string& path) {
        for (const auto& segment : orvane::test::jpegHeaderSegments(orvane::test::readFile(path))) {
            if (segment.marker == 0xDB) {
                return static_cast<int>(static_cast<std::uint8_t>(segment.payload[1]));
            }
        }
        return -1;
    };
    for (const char* path : {"P/thumb/small_thumb.jpg", "P/preview/small_preview.jpg"}) {
        const auto pixels = orvane::test::decodeJpeg(orvane::test::readFile(dir / path));
        EXPECT_EQ(pixels.width, 300) << path;
        EXPECT_EQ(pixels.height, 200) << path;
    }
    // Annex K luminance entry 16 scaled for quality 75 (x 0.5) and 90 (x 0.2).
    EXPECT_EQ(firstQuantizer((dir / "P/thumb/small_thumb.jpg").string()), 8);
    EXPECT_EQ(firstQuantizer((dir / "P/preview/small_preview.jpg").string()), 3);
    EXPECT_TRUE(log.records().empty());
}

// Unlike a missing source, content that does not decode ends quietly: nothing is thrown, nothing
// is logged and no derived file is left.
TEST_F(ImageProcessingRepositoryPortableTest, UndecodableSourceLeavesNoDerivedFileAndNoError) {
    const std::string photo = (dir / "P" / "medias" / "broken.jpg").string();
    orvane::test::writeFile(photo, "not a photograph");
    EXPECT_NO_THROW(
        orvane::test::runAwaitable(io, repository.generateThumbnailAndPreview(std::nullopt, photo)));
    EXPECT_FALSE(fs::exists(dir / "P/thumb/broken_thumb.jpg"));
    EXPECT_FALSE(fs::exists(dir / "P/preview/broken_preview.jpg"));
    EXPECT_TRUE(log.records().empty());
}

} // namespace
