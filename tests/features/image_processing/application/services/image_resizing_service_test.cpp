/*
 * Tests ImageResizingService::resizeAndRotateToFile. It calls the native resizer first and calls
 * the software one with the same arguments when native answers false. Both fakes append to one
 * shared journal, so a test sees which resizers ran and in what order. runAwaitable drives the
 * coroutine on the io_context. ImageDatingTest writes real files and compares the output's
 * modification time with the source's change time.
 */
#include "features/image_processing/application/services/image_resizing_service.h"

#include "core/errors/errors.h"
#include "support/async_test_support.h"
#include "support/features/image_processing/domain/fake_image_resizer_repository.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>

using orvane::image_processing::ImageResizingService;
using orvane::test::FakeImageResizerRepository;
using orvane::test::ResizerCall;

namespace {

class ImageResizingServiceTest : public ::testing::Test {
protected:
    void run(std::optional<std::string_view> bytes = std::nullopt) {
        orvane::test::runAwaitable(io, service.resizeAndRotateToFile("/p/thumb/a_thumb.jpg", 75, bytes,
                                                                     "/p/medias/a.jpg", 400, 300));
    }

    boost::asio::io_context io;
    std::shared_ptr<std::vector<ResizerCall>> journal = std::make_shared<std::vector<ResizerCall>>();
    FakeImageResizerRepository native{"native", journal};
    FakeImageResizerRepository software{"software", journal};
    ImageResizingService service{native, software};
};

TEST_F(ImageResizingServiceTest, NativeSuccessIsEnough) {
    run();
    ASSERT_EQ(journal->size(), 1u);
    EXPECT_EQ(journal->at(0).resizer, "native");
}

TEST_F(ImageResizingServiceTest, FallsBackToThePortableResizerWithTheSameArguments) {
    native.answer = false;
    software.answer = false; // then nothing is dated
    const std::string content = "image bytes";
    run(std::string_view(content));
    ASSERT_EQ(journal->size(), 2u);
    for (const auto& call : *journal) {
        EXPECT_EQ(call.outputPath, "/p/thumb/a_thumb.jpg");
        EXPECT_EQ(call.jpegQuality, 75);
        ASSERT_TRUE(call.bytes.has_value());
        // The same data pointer is expected, so the view of the caller's bytes reaches each
        // resizer without a copy.
        EXPECT_EQ(call.bytes->data(), content.data());
        EXPECT_EQ(call.sourcePath, "/p/medias/a.jpg");
        EXPECT_EQ(call.maxHeight, 400);
        EXPECT_EQ(call.maxWidth, 300);
    }
    EXPECT_EQ(journal->at(0).resizer, "native");
    EXPECT_EQ(journal->at(1).resizer, "software");
}

TEST_F(ImageResizingServiceTest, AnErrorOfTheNativeResizerReachesTheCaller) {
    native.failWith = std::make_exception_ptr(std::runtime_error("cannot create folder"));
    // An exception from native is passed on, not treated as a reason to fall back: the software
    // resizer is never called.
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(journal->size(), 1u);
}

std::int64_t modifiedOf(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    // Nanoseconds since the epoch, for example 5 s and 20 ns give 5000000020; st_mtim and st_ctim
    // follow the Linux stat layout.
    return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::int64_t changedOf(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec;
}

// A derived image is dated by its source's last change as it was before the source was read: one dated
// before its source's last change was made from an earlier photograph.
class ImageDatingTest : public ImageResizingServiceTest {
protected:
    void SetUp() override {
        native.answer = false;
        software.writesFile = true;
        orvane::test::writeFile(sourcePath, "photograph");
        orvane::test::waitForTheFileClockToPass(sourcePath);
    }
    void resize() {
        orvane::test::runAwaitable(io, service.resizeAndRotateToFile(outputPath.string(), 75, std::nullopt,
                                                                     sourcePath.string(), 400, 400));
    }

    orvane::test::TempDir dir;
    std::filesystem::path sourcePath = dir / "a_1.jpg";
    std::filesystem::path outputPath = dir / "a_1_thumb.jpg";
};

TEST_F(ImageDatingTest, AWrittenImageIsDatedByItsSourcesLastChange) {
    resize();
    EXPECT_EQ(orvane::test::readFile(outputPath), "software");
    // The image's modification time is set to exactly the source's change time.
    EXPECT_EQ(modifiedOf(outputPath), changedOf(sourcePath));
}

TEST_F(ImageDatingTest, AnImageLeftFromBeforeByAFailedResizeKeepsItsDate) {
    orvane::test::writeFile(outputPath, "made from an earlier photograph");
    const auto before = modifiedOf(outputPath);
    orvane::test::waitForTheFileClockToPass(outputPath);
    orvane::test::writeFile(sourcePath, "replaced");
    software.writesFile = false;
    software.answer = false;
    // The failing resize leaves the earlier image untouched, so it stays dated before the replaced
    // source's change.
    resize();
    EXPECT_EQ(modifiedOf(outputPath), before);
    EXPECT_LT(modifiedOf(outputPath), changedOf(sourcePath));
}

// The source rewritten while the resizer reads it: the image may hold the earlier content, and is dated
// before the change.
TEST_F(ImageDatingTest, ASourceChangedDuringTheResizeIsDatedAfterTheImage) {
    software.holdNext = true;
    auto done = boost::asio::co_spawn(
        io,
        service.resizeAndRotateToFile(outputPath.string(), 75, std::nullopt, sourcePath.string(), 400, 400),
        boost::asio::use_future);
    // Steps the loop one handler at a time until the software fake is held mid-call; the source is
    // then rewritten before the call is released.
    while (!software.holding()) {
        io.run_one();
    }
    orvane::test::writeFile(sourcePath, "rewritten while read");
    software.release();
    // restart() lets run() work again if the context had stopped; done.get() rethrows any failure
    // of the coroutine.
    io.restart();
    io.run();
    done.get();
    EXPECT_EQ(orvane::test::readFile(outputPath), "software");
    // The date comes from the source as it was before the rewrite, so the image ends up dated
    // before the rewrite's change time.
    EXPECT_LT(modifiedOf(outputPath), changedOf(sourcePath));
}

TEST(ImageResizingServiceAbsentNativeTest, WithoutNativePlugInThePortableResizerWorks) {
    boost::asio::io_context io;
    auto journal = std::make_shared<std::vector<ResizerCall>>();
    // Stands for a missing native plug-in; only the software resizer's call shows up in the
    // journal.
    orvane::test::FakeImageResizerRepository absent = orvane::test::FakeImageResizerRepository::absent();
    FakeImageResizerRepository software{"software", journal};
    ImageResizingService service{absent, software};
    orvane::test::runAwaitable(
        io, service.resizeAndRotateToFile("/o.jpg", 90, std::nullopt, "/s.jpg", 1920, 1920));
    ASSERT_EQ(journal->size(), 1u);
    EXPECT_EQ(journal->at(0).resizer, "software");
}

} // namespace
