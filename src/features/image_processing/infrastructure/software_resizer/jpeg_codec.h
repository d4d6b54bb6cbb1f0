#pragma once
// JPEG in and out through libjpeg-turbo. Decoding stands the picture upright by the orientation tag of
// its EXIF data and drops that tag from the EXIF kept for re-encoding; encoding writes a baseline JPEG
// without chroma subsampling, with a JFIF header and the picture's EXIF data in an "Exif" segment.
#include "features/image_processing/infrastructure/software_resizer/raster_image.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::image_processing {

class JpegCodec {
public:
    // Throws std::runtime_error for a damaged JPEG (warnings included), one with more or fewer than one
    // frame, or one larger than `maxPixels`.
    static RasterImage decode(std::string_view bytes, std::uint64_t maxPixels);
    // Quality is clamped to 1..100. Throws std::runtime_error when the picture cannot be encoded.
    static std::string encode(const RasterImage& image, int quality);
};

} // namespace orvane::image_processing
