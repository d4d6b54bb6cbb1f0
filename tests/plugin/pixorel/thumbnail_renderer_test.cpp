#include "plugin/pixorel/thumbnail_renderer.h"

#include "core/async/memory_budget.h"
#include "plugin/pixorel/decode_cache.h"
#include "plugin/pixorel/pixorel_error.h"

#include "support/allocated_bytes.h"
#include "support/oversized_images.h"
#include "support/pixorel_test_images.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

using orvane::core::MemoryBudget;
using orvane::pixorel::DecodeCache;
using orvane::pixorel::PixorelError;
using orvane::pixorel::ThumbnailRenderer;
namespace test = orvane::test;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBudget = std::size_t{512} << 20;

class ThumbnailRendererTest : public ::testing::Test {
protected:
    fs::path source(const std::string& name, const std::string& content) {
        test::writeFile(dir / name, content);
        return dir / name;
    }
    // The code of the PixorelError the render ends with, or nothing when it writes the file.
    std::optional<PixorelError::Code> renderFails(const fs::path& from, const fs::path& to) {
        try {
            ThumbnailRenderer(budget).render(from, to, 400, 75);
            return std::nullopt;
        } catch (const PixorelError& error) {
            return error.code();
        }
    }

    test::TempDir dir;
    MemoryBudget budget{kBudget};
};

// Files that declare pictures too large to decode are refused from their headers: nothing is written
// and the budget is untouched afterwards.
TEST_F(ThumbnailRendererTest, RefusesPicturesTooLargeToDecode) {
    struct Case {
        const char* label;
        std::string content;
    };
    const Case cases[] = {
        // stb_image would hold 16384 x 16384 x 4 bytes for its output alone.
        {"PNG of 16384 x 16384", test::pngHeaderOnly(16384, 16384)},
        {"PNG beyond the pixel limit", test::pngHeaderOnly(16385, 16384)},
        // Every coefficient of the picture is kept, whatever the DCT scale: 1.5 GiB.
        {"progressive JPEG of 16384 x 16384", test::progressiveJpegHeaders(16384, 16384)},
    };
    for (const Case& c : cases) {
        const fs::path output = dir / "out" / "thumb.jpg";
        EXPECT_EQ(renderFails(source("bomb.jpg", c.content), output), PixorelError::Code::imageTooLarge)
            << c.label;
        EXPECT_FALSE(fs::exists(output)) << c.label;
        EXPECT_EQ(budget.available(), kBudget) << c.label;
    }
    EXPECT_STREQ(PixorelError(PixorelError::Code::imageTooLarge).what(),
                 "Image trop grande pour être décodée");
}

// A PNG whose data inflates past its declared size cannot make stb_image grow its buffer without end.
TEST_F(ThumbnailRendererTest, RefusesAPngWhoseDataInflatesFarPastItsSize) {
    const fs::path output = dir / "surplus_thumb.jpg";
    EXPECT_EQ(
        renderFails(source("surplus.png", test::pngWithSurplusData(16, 16, std::size_t{4} << 20)), output),
        PixorelError::Code::loadFailed);
    EXPECT_FALSE(fs::exists(output));
    // The same picture with just the data it needs is fine.
    EXPECT_EQ(renderFails(source("exact.png", test::pngWithSurplusData(16, 16, 16 * 17)), output),
              std::nullopt);
    EXPECT_EQ(test::decodeJpegFile(output).width, 16);
}

// 24000 x 24000 is over twice the pixel limit, but decoded at 1/8 it is small: the thumbnail is made.
TEST_F(ThumbnailRendererTest, MakesTheThumbnailOfAHugeJpegThroughDctScaling) {
    const fs::path output = dir / "huge_thumb.jpg";
    EXPECT_EQ(renderFails(source("huge.jpg", test::flatGreyJpeg(24000, 24000)), output), std::nullopt);
    const test::TestPicture thumbnail = test::decodeJpegFile(output);
    EXPECT_EQ(thumbnail.width, 400);
    EXPECT_EQ(thumbnail.height, 400);
    EXPECT_NEAR(test::meanColour(thumbnail, 200, 200, 100).g, 128, 3);
    EXPECT_EQ(budget.available(), kBudget);
}

// The output's folder is the caller's: one that has gone (a patient renamed while the picture was
// decoded) is a failure, never made again, whether the render decodes or takes a kept decode.
TEST_F(ThumbnailRendererTest, NeverMakesTheOutputFolder) {
    const fs::path from = source("photo.jpg", test::encodeJpeg(test::quartersPicture(1200, 900), 90));
    EXPECT_THROW(ThumbnailRenderer(budget).render(from, dir / "gone" / "thumb" / "photo_thumb.jpg", 200, 75),
                 std::system_error);
    EXPECT_FALSE(fs::exists(dir / "gone"));
    DecodeCache cache(budget, 600);
    const ThumbnailRenderer renderer(cache);
    renderer.render(from, dir / "photo_thumb.jpg", 200, 75);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_THROW(renderer.render(from, dir / "gone" / "preview" / "photo_preview.jpg", 600, 90),
                 std::system_error);
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

// A render waits while the budget is held by other decodes, before it decodes anything (the budget is
// reserved for what the decode will allocate), and goes on once enough is given back.
TEST_F(ThumbnailRendererTest, WaitsForTheBudgetWhileOtherDecodesHoldIt) {
    // 47 KB of file; decoded at 1/2 for a preview, its one (grey) plane takes 3 MB.
    const fs::path from = source("photo.jpg", test::flatGreyJpeg(4000, 3000));
    const std::size_t decodedBytes = std::size_t{2000} * 1500;
    const fs::path output = dir / "waited_preview.jpg";
    auto held = budget.reserve(kBudget);
    ASSERT_TRUE(held);
    const std::size_t before = test::allocatedBytes();
    auto rendering = std::async(std::launch::async, [&]() -> std::optional<PixorelError::Code> {
        try {
            ThumbnailRenderer(budget).render(from, output, 1920, 90);
            return std::nullopt;
        } catch (const PixorelError& error) {
            return error.code();
        }
    });
    while (budget.waiting() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(rendering.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(output));
    const std::size_t allocated = test::allocatedBytes();
    EXPECT_LT(allocated - std::min(allocated, before), decodedBytes / 2)
        << "the waiting render has decoded the picture already";
    held->release();
    EXPECT_EQ(rendering.get(), std::nullopt);
    EXPECT_EQ(test::decodeJpegFile(output).width, 1920);
    EXPECT_EQ(budget.available(), kBudget);
}

// With a DecodeCache the preview asked after the thumbnail is made from the thumbnail's decode, but only
// while the file is as it was: one rewritten in between, even in place to the same size and with its
// modification time put back, is decoded afresh.
TEST_F(ThumbnailRendererTest, APreviewReusesTheThumbnailsDecodeOnlyWhileItsSourceIsUnchanged) {
    DecodeCache cache(budget, 600);
    const ThumbnailRenderer renderer(cache);
    std::string quarters = test::encodeJpeg(test::quartersPicture(1200, 900), 90);
    std::string mirrored = test::encodeJpeg(test::mirrored(test::quartersPicture(1200, 900)), 90);
    // Bytes after the end marker are not read by decoders: both files are made the same length.
    const std::size_t length = std::max(quarters.size(), mirrored.size());
    quarters.resize(length, '\0');
    mirrored.resize(length, '\0');
    const fs::path from = source("photo.jpg", quarters);
    auto topLeftOf = [](const fs::path& output) {
        const test::TestPicture picture = test::decodeJpegFile(output);
        EXPECT_EQ(picture.width, 600);
        return test::meanColour(picture, picture.width / 4, picture.height / 4, 40);
    };

    renderer.render(from, dir / "thumb1.jpg", 200, 75);
    EXPECT_EQ(cache.size(), 1u) << "the thumbnail's decode is kept for the preview";
    EXPECT_LT(budget.available(), kBudget) << "and it holds its memory";
    renderer.render(from, dir / "preview1.jpg", 600, 90);
    EXPECT_EQ(cache.size(), 0u) << "the preview took it";
    EXPECT_GT(topLeftOf(dir / "preview1.jpg").r, 200);

    renderer.render(from, dir / "thumb2.jpg", 200, 75);
    ASSERT_EQ(cache.size(), 1u);
    struct stat before {};
    ASSERT_EQ(::stat(from.c_str(), &before), 0);
    struct stat after {};
    // The file system stamps times from a coarse clock: rewrite until the change time has moved on.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        {
            std::ofstream rewrite(from, std::ios::binary | std::ios::in | std::ios::out);
            rewrite.write(mirrored.data(), static_cast<std::streamsize>(mirrored.size()));
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(from.c_str(), &after), 0);
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
            after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    renderer.render(from, dir / "preview2.jpg", 600, 90);
    const test::Rgb topLeft = topLeftOf(dir / "preview2.jpg");
    EXPECT_LT(topLeft.r, 60) << "a stale decode was used";
    EXPECT_GT(topLeft.g, 200);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(budget.available(), kBudget);
}

} // namespace
