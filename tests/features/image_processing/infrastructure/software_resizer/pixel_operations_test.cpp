#include "features/image_processing/infrastructure/software_resizer/pixel_operations.h"

#include <gtest/gtest.h>

#include <string>

using orvane::image_processing::PixelOperations;
using orvane::image_processing::RasterImage;

namespace {

// A picture whose pixels are letters (kept in the red channel), row after row: "abc/def" is 3 x 2.
RasterImage lettered(const std::string& rows) {
    const int width = static_cast<int>(rows.find('/') == std::string::npos ? rows.size() : rows.find('/'));
    const int height = static_cast<int>((rows.size() + 1) / (width + 1));
    RasterImage image = RasterImage::blank(width, height);
    image.exif = "kept";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(rows[static_cast<std::size_t>(y) * (width + 1) + x]);
            p[1] = static_cast<std::uint8_t>(x);
            p[2] = static_cast<std::uint8_t>(y);
        }
    }
    return image;
}

std::string letters(const RasterImage& image) {
    std::string out;
    for (int y = 0; y < image.height; ++y) {
        if (y > 0) {
            out += '/';
        }
        for (int x = 0; x < image.width; ++x) {
            out += static_cast<char>(image.pixel(x, y)[0]);
        }
    }
    return out;
}

TEST(PixelOperationsTest, StandsUpEachExifOrientation) {
    // "abc/def" as stored under each orientation value, and how it must look once upright.
    const std::pair<int, const char*> cases[] = {
        {1, "abc/def"},  {2, "cba/fed"},  {3, "fed/cba"},  {4, "def/abc"}, {5, "ad/be/cf"},
        {6, "da/eb/fc"}, {7, "fc/eb/da"}, {8, "cf/be/ad"}, {0, "abc/def"}, {9, "abc/def"},
    };
    for (const auto& [orientation, expected] : cases) {
        RasterImage upright = PixelOperations::applyOrientation(lettered("abc/def"), orientation);
        EXPECT_EQ(letters(upright), expected) << "orientation " << orientation;
        EXPECT_EQ(upright.exif, "kept");
    }
}

TEST(PixelOperationsTest, TurnsByQuarterAndHalfTurns) {
    EXPECT_EQ(letters(PixelOperations::rotateClockwise(lettered("abc/def"))), "da/eb/fc");
    EXPECT_EQ(letters(PixelOperations::rotateCounterClockwise(lettered("abc/def"))), "cf/be/ad");
    EXPECT_EQ(letters(PixelOperations::rotateHalfTurn(lettered("abc/def"))), "fed/cba");
    // Four quarter turns give the picture back.
    RasterImage image = lettered("abcd/efgh/ijkl");
    for (int i = 0; i < 4; ++i) {
        image = PixelOperations::rotateClockwise(std::move(image));
    }
    EXPECT_EQ(letters(image), "abcd/efgh/ijkl");
}

TEST(PixelOperationsTest, NearestNeighbourTakesFloorOfScaledPosition) {
    // 5 x 3 to 3 x 2: columns floor(x * 5 / 3) = 0, 1, 3 and rows floor(y * 3 / 2) = 0, 1. Sampling at
    // pixel centres would take columns 0, 2, 4 instead.
    RasterImage out = PixelOperations::resizeNearest(lettered("abcde/fghij/klmno"), 3, 2);
    EXPECT_EQ(letters(out), "abd/fgi");
    EXPECT_EQ(out.exif, "kept");
    // 7 x 1 to 2 x 1: columns 0 and 3.
    EXPECT_EQ(letters(PixelOperations::resizeNearest(lettered("abcdefg"), 2, 1)), "ad");
    // Same size is a copy; enlarging repeats pixels.
    EXPECT_EQ(letters(PixelOperations::resizeNearest(lettered("ab/cd"), 2, 2)), "ab/cd");
    EXPECT_EQ(letters(PixelOperations::resizeNearest(lettered("ab"), 4, 1)), "aabb");
}

TEST(PixelOperationsTest, RefusesEmptySizes) {
    EXPECT_THROW(PixelOperations::resizeNearest(lettered("ab/cd"), 0, 1), std::invalid_argument);
    EXPECT_THROW(PixelOperations::resizeNearest(lettered("ab/cd"), 1, 0), std::invalid_argument);
}

} // namespace
