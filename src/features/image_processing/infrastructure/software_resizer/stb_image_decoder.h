#pragma once
// The formats other than JPEG, through stb_image: PNG, GIF (first frame), BMP, TGA, PSD and PNM.
// Transparent pixels are laid over white.
#include "core/async/memory_budget.h"
#include "core/imaging/decode_limits.h"
#include "features/image_processing/infrastructure/software_resizer/raster_image.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::image_processing {

class StbImageDecoder {
public:
    // Nothing when the content is none of the formats above or cannot be decoded. The size is read from
    // the header first: a picture larger than `maxPixels`, or whose decode would need more than
    // `budget`'s capacity, throws core::imaging::ImageTooLargeError before anything is allocated;
    // otherwise that memory is reserved from `budget` (waiting for it), and stb_image may not allocate
    // beyond it (data that inflates past the declared size fails to decode).
    static std::optional<DecodedRaster> decode(std::string_view bytes, core::MemoryBudget& budget,
                                               std::uint64_t maxPixels = core::imaging::kMaxDecodedPixels);
};

} // namespace orvane::image_processing
