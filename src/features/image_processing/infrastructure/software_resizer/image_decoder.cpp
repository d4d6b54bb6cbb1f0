#include "features/image_processing/infrastructure/software_resizer/image_decoder.h"

#include "features/image_processing/infrastructure/software_resizer/jpeg_codec.h"
#include "features/image_processing/infrastructure/software_resizer/jpeg_segments.h"
#include "features/image_processing/infrastructure/software_resizer/stb_image_decoder.h"

namespace orvane::image_processing {

std::optional<RasterImage> ImageDecoder::decode(std::string_view bytes) {
    if (JpegSegments::looksLikeJpeg(bytes)) {
        return JpegCodec::decode(bytes, kMaxPixels);
    }
    return StbImageDecoder::decode(bytes, kMaxPixels);
}

} // namespace orvane::image_processing
