#include "plugin/pixorel/thumbnail_renderer.h"

#include "core/async/memory_budget.h"
#include "plugin/pixorel/pixorel_error.h"

#include "support/oversized_images.h"
#include "support/pixorel_test_images.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using orvane::core::MemoryBudget;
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

// A render waits while the budget is held by other decodes, and goes on once enough is given back.
TEST_F(ThumbnailRendererTest, WaitsForTheBudgetWhileOtherDecodesHoldIt) {
    const fs::path from = source("photo.jpg", test::encodeJpeg(test::quartersPicture(800, 600)));
    const fs::path output = dir / "waited_thumb.jpg";
    auto held = budget.reserve(kBudget);
    ASSERT_TRUE(held);
    auto rendering = std::async(std::launch::async, [&] { return renderFails(from, output); });
    while (budget.waiting() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(rendering.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(output));
    held->release();
    EXPECT_EQ(rendering.get(), std::nullopt);
    EXPECT_EQ(test::decodeJpegFile(output).width, 400);
    EXPECT_EQ(budget.available(), kBudget);
}

} // namespace
