#pragma once
// A decoded picture as the portable resizer handles it: 8-bit RGB pixels, row after row, top row
// first, plus the EXIF data (TIFF structure, without the "Exif" marker) to write back into the JPEG.
#include "core/async/memory_budget.h"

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

// A decoded picture with the memory reserved for it and for the job's working copies (the resizer
// holds at most the picture and two copies as large: the resized and the turned one). Keep it until
// the job is done.
struct DecodedRaster {
    RasterImage image;
    core::MemoryBudget::Reservation memory;

    // Bytes a pixel of the decoded picture costs the job: the picture and two working copies, 3 bytes a
    // pixel each.
    static constexpr std::uint64_t kJobBytesPerPixel = 9;
};

} // namespace orvane::image_processing
