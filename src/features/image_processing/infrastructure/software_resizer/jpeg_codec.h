#pragma once
// JPEG in and out through libjpeg-turbo. Decoding stands the picture upright by the orientation tag of
// its EXIF data and drops that tag from the EXIF kept for re-encoding; encoding writes a baseline JPEG
// without chroma subsampling, with a JFIF header and the picture's EXIF data in an "Exif" segment.
#include "core/async/memory_budget.h"
#include "core/imaging/decode_limits.h"
#include "features/image_processing/infrastructure/software_resizer/raster_image.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::image_processing {

class JpegCodec {
public:
    // Decodes at full size when the picture is within `maxPixels` and its job's memory within
    // `budget`'s capacity; a larger one at the largest DCT scale (7/8 down to 1/8) that is, which keeps
    // every photograph exact to the pixel and still makes something of a huge one. The memory is
    // reserved from `budget` (waiting for it) before anything is allocated. Throws
    // core::imaging::ImageTooLargeError when even 1/8 does not fit, and std::runtime_error for a
    // damaged JPEG (warnings included) or one with more or fewer than one frame.
    static DecodedRaster decode(std::string_view bytes, core::MemoryBudget& budget,
                                std::uint64_t maxPixels = core::imaging::kMaxDecodedPixels);
    // Quality is clamped to 1..100. Throws std::runtime_error when the picture cannot be encoded.
    static std::string encode(const RasterImage& image, int quality);
};

} // namespace orvane::image_processing
