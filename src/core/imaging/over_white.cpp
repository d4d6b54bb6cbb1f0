#include "core/imaging/over_white.h"

namespace orvane::core::imaging {

void layOverWhite(const std::uint8_t* rgba, std::size_t count, std::uint8_t* rgb) {
    for (std::size_t i = 0; i < count; ++i, rgba += 4, rgb += 3) {
        // All four bytes are read before any is written: in place, pixel i's output only reaches
        // bytes 3i..3i+2, never past its own input at 4i..4i+3.
        const unsigned red = rgba[0];
        const unsigned green = rgba[1];
        const unsigned blue = rgba[2];
        const unsigned alpha = rgba[3];
        const unsigned white = 255 * (255 - alpha) + 127;
        rgb[0] = static_cast<std::uint8_t>((red * alpha + white) / 255);
        rgb[1] = static_cast<std::uint8_t>((green * alpha + white) / 255);
        rgb[2] = static_cast<std::uint8_t>((blue * alpha + white) / 255);
    }
}

} // namespace orvane::core::imaging
