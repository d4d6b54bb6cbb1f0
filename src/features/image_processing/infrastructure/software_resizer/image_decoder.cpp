/*
 * Picks the decoder by content: data that looks like a JPEG goes to the JPEG codec, and everything
 * else goes to stb_image. Only that second path can answer with nothing for an unknown format.
 */
#include "features/image_processing/infrastructure/software_resizer/image_decoder.h"

#include "features/image_processing/infrastructure/software_resizer/jpeg_codec.h"
#include "features/image_processing/infrastructure/software_resizer/jpeg_segments.h"
#include "features/image_processing/infrastructure/software_resizer/stb_image_decoder.h"

namespace orvane::image_processing {

std::optional<DecodedRaster> ImageDecoder::decode(std::string_view bytes, core::MemoryBudget& budget,
                                                  std::uint64_t maxPixels) {
    if (JpegSegments::looksLikeJpeg(bytes)) {
        return JpegCodec::decode(bytes, budget, maxPixels);
    }
    return StbImageDecoder::decode(bytes, budget, maxPixels);
}

} // namespace orvane::image_processing
