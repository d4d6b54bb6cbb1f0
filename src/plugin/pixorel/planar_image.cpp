/*
 * Allocates padded planes and converts packed RGB, or CMYK in its inverted form, into three
 * full-resolution Y, Cb, Cr planes.
 */
#include "plugin/pixorel/planar_image.h"

#include <algorithm>

namespace orvane::pixorel {

// Stride and row count are the larger of the size in use and the padding, so a small padding never
// shrinks the plane below its use.
Plane::Plane(int w, int h, int paddedWidth, int paddedHeight)
    : width(w), height(h), stride(static_cast<std::size_t>(std::max(w, paddedWidth))),
      data(stride * static_cast<std::size_t>(std::max(h, paddedHeight))) {}

PlanarImage PlanarImage::fromPacked(const std::uint8_t* pixels, int width, int height, int channels) {
    PlanarImage image;
    image.width = width;
    image.height = height;
    for (int c = 0; c < 3; ++c) {
        image.planes.emplace_back(width, height);
    }
    // JFIF's conversion, in 16-bit fixed point.
    auto clamp = [](int v) {
        return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src =
            pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * channels;
        std::uint8_t* py = image.planes[0].row(y);
        std::uint8_t* pcb = image.planes[1].row(y);
        std::uint8_t* pcr = image.planes[2].row(y);
        for (int x = 0; x < width; ++x, src += channels) {
            int r = src[0];
            int g = src[1];
            int b = src[2];
            if (channels == 4) {
                const int k = src[3];
                // k = 255 keeps the colour and k = 0 gives black; adding 127 rounds to nearest.
                r = (r * k + 127) / 255;
                g = (g * k + 127) / 255;
                b = (b * k + 127) / 255;
            }
            // The coefficients are 0.299, 0.587 and 0.114 times 65536, and 32768 rounds before the
            // shift. White gives Y = 255 and Cb = Cr = 128.
            py[x] = clamp((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
            pcb[x] = clamp(((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128);
            pcr[x] = clamp(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
        }
    }
    return image;
}

} // namespace orvane::pixorel
