#include "core/imaging/over_white.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orvane::core::imaging::layOverWhite;

// Opaque, clear and partly clear pixels, into a separate buffer and packed in place: both give the
// same RGB (in place, a pixel's output must never overwrite the next pixel's input before it is read).
TEST(OverWhiteTest, MixesEachColourWithWhiteByItsAlphaInAnyBuffer) {
    const std::vector<std::uint8_t> rgba = {
        10,  20,  30, 255, // opaque: the colour itself
        10,  20,  30, 0,   // clear: white
        0,   0,   0,  128, // half-clear black: mid grey, rounded
        200, 100, 0,  64,  // a quarter of the colour
    };
    const std::vector<std::uint8_t> expected = {
        10, 20, 30, 255, 255, 255, 127, 127, 127, 241, 216, 191,
    };

    std::vector<std::uint8_t> separate(rgba.size() / 4 * 3);
    layOverWhite(rgba.data(), 4, separate.data());
    EXPECT_EQ(separate, expected);

    std::vector<std::uint8_t> inPlace = rgba;
    layOverWhite(inPlace.data(), 4, inPlace.data());
    inPlace.resize(expected.size());
    EXPECT_EQ(inPlace, expected);
}

} // namespace
