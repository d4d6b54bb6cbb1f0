#pragma once
// Recognises a picture by its content and decodes it: JPEG with libjpeg-turbo (upright by its EXIF
// orientation), the other supported formats with stb_image. Every decode first checks the picture's
// size against the program's pixel limit and reserves the memory of the whole resize job from the
// image workers' budget (waiting for it when other decodes hold it), before allocating anything.
#include "core/async/memory_budget.h"
#include "core/imaging/decode_limits.h"
#include "features/image_processing/infrastructure/software_resizer/raster_image.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::image_processing {

class ImageDecoder {
public:
    // Nothing when the content is no known format. Throws core::imaging::ImageTooLargeError when the
    // picture (a JPEG even at its smallest DCT scale) passes `maxPixels` or `budget`'s capacity, and
    // std::runtime_error when it is a known format but cannot be decoded.
    static std::optional<DecodedRaster> decode(std::string_view bytes, core::MemoryBudget& budget,
                                               std::uint64_t maxPixels = core::imaging::kMaxDecodedPixels);
};

} // namespace orvane::image_processing
