#pragma once
// The formats other than JPEG, through stb_image: PNG, GIF (first frame), BMP, TGA, PSD and PNM.
// Transparent pixels are laid over white.
#include "features/image_processing/infrastructure/software_resizer/raster_image.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::image_processing {

class StbImageDecoder {
public:
    // Nothing when the content is none of the formats above or cannot be decoded; throws
    // std::runtime_error for a picture larger than `maxPixels`.
    static std::optional<RasterImage> decode(std::string_view bytes, std::uint64_t maxPixels);
};

} // namespace orvane::image_processing
