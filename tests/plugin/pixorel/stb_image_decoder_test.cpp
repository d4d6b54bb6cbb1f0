/*
 * Checks that the plug-in's StbImageDecoder and the portable resizer's StbImageDecoder composite
 * transparent PNG pixels onto white in the same way. Each decoder is wrapped in a function that
 * returns one RGB triple per pixel in row order. One table of expected colours and one loop then
 * hold both to the same result. The plug-in's planes are turned back from YCbCr first, while the
 * portable decoder's interleaved pixels are read as they are.
 */
#include "plugin/pixorel/stb_image_decoder.h"

#include "core/async/memory_budget.h"
#include "features/image_processing/infrastructure/software_resizer/stb_image_decoder.h"

#include "support/images_pixel_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>

namespace {

using Rgb = std::array<int, 3>;

// Both decoders of the raster formats, read back as RGB per pixel, so that one table holds them to
// the same background behind transparent pixels.
struct DecoderCase {
    const char* name;
    std::function<std::vector<Rgb>(const std::string& png)> decode;
};

std::vector<Rgb> decodeWithPlugin(const std::string& png) {
    const auto image = orvane::pixorel::StbImageDecoder::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    // An empty result on failure, or on any plane count other than three, makes the size assertion
    // below fail.
    if (!image || image->planes.size() != 3) {
        return {};
    }
    // JFIF's YCbCr back to RGB.
    std::vector<Rgb> out;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            // Chroma is stored offset by 128. A neutral white pixel has luma 255 and cb = cr =
            // 128, which gives offsets of 0 and RGB 255, 255, 255.
            const double luma = image->planes[0].row(y)[x];
            const double cb = image->planes[1].row(y)[x] - 128.0;
            const double cr = image->planes[2].row(y)[x] - 128.0;
            auto channel = [](double v) {
                // The terms can land outside 0..255 (luma 255 with cr 127 gives 433), so each
                // channel is rounded half up and then clamped.
                return std::clamp(static_cast<int>(v + 0.5), 0, 255);
            };
            out.push_back({channel(luma + 1.402 * cr), channel(luma - 0.344136 * cb - 0.714136 * cr),
                           channel(luma + 1.772 * cb)});
        }
    }
    return out;
}

std::vector<Rgb> decodeWithPortableResizer(const std::string& png) {
    // A 64 MiB budget is handed to the portable decoder.
    orvane::core::MemoryBudget budget(std::size_t{64} << 20);
    const auto raster = orvane::image_processing::StbImageDecoder::decode(png, budget);
    if (!raster) {
        return {};
    }
    std::vector<Rgb> out;
    for (int y = 0; y < raster->image.height; ++y) {
        for (int x = 0; x < raster->image.width; ++x) {
            // Only the first three bytes of each pixel are read.
            const std::uint8_t* p = raster->image.pixel(x, y);
            out.push_back({p[0], p[1], p[2]});
        }
    }
    return out;
}

TEST(StbImageDecoderTest, BothDecodersLayTransparentPixelsOverWhite) {
    // 2 x 2 RGBA: opaque red, fully transparent green, half-transparent black, opaque blue.
    const std::string png =
        orvane::test::encodePng(2, 2, 4, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 128, 0, 0, 255, 255});
    // Alpha 0 leaves pure white whatever the colour. Black at alpha 128 over white gives 255 ×
    // (255 − 128) / 255 = 127.
    const std::vector<Rgb> expected = {{255, 0, 0}, {255, 255, 255}, {127, 127, 127}, {0, 0, 255}};
    const DecoderCase decoders[] = {
        {"native plug-in", decodeWithPlugin},
        {"portable resizer", decodeWithPortableResizer},
    };
    for (const auto& decoder : decoders) {
        const std::vector<Rgb> pixels = decoder.decode(png);
        // ASSERT rather than EXPECT stops the per-pixel loop from indexing past a shorter result.
        ASSERT_EQ(pixels.size(), expected.size()) << decoder.name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            for (int c = 0; c < 3; ++c) {
                // The plug-in's round trip through YCbCr costs a step or two.
                EXPECT_NEAR(pixels[i][c], expected[i][c], 2)
                    << decoder.name << " pixel " << i << " channel " << c;
            }
        }
    }
}

} // namespace
