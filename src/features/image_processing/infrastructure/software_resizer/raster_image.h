#pragma once
// A decoded picture as the portable resizer handles it: 8-bit RGB pixels, row after row, top row
// first, plus the EXIF data (TIFF structure, without the "Exif" marker) to write back into the JPEG.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::image_processing {

struct RasterImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3 bytes
    std::string exif;              // empty when the source had none

    static RasterImage blank(int width, int height) {
        RasterImage image;
        image.width = width;
        image.height = height;
        image.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        return image;
    }
    const std::uint8_t* pixel(int x, int y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
    }
    std::uint8_t* pixel(int x, int y) {
        return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
    }
};

} // namespace orvane::image_processing
