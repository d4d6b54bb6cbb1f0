#pragma once
// Recognises a picture by its content and decodes it: JPEG with libjpeg-turbo (upright by its EXIF
// orientation), the other supported formats with stb_image.
#include "features/image_processing/infrastructure/software_resizer/raster_image.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::image_processing {

class ImageDecoder {
public:
    // Pictures above this many pixels are refused: a small file can declare a huge size, and decoding
    // it would exhaust memory. 2^28 pixels (268 megapixels) is above every camera sensor in use.
    static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

    // Nothing when the content is no known format; throws std::runtime_error when it is one but
    // cannot be decoded.
    static std::optional<RasterImage> decode(std::string_view bytes);
};

} // namespace orvane::image_processing
