#pragma once
// Encodes an RGB picture as baseline JPEG with libjpeg-turbo. Below quality 90 the colour is stored at
// half resolution in both directions (4:2:0), as cameras do; from 90 up it is kept whole (4:4:4), so a
// high-quality preview keeps sharp colour edges.
#include "plugin/pixorel/rgb_image.h"

#include <string>

namespace orvane::pixorel {

class TurboJpegEncoder {
public:
    // The JPEG file content; quality is limited to 1..100. Throws PixorelError (encodeFailed).
    static std::string encode(const RgbImage& image, int quality);
};

} // namespace orvane::pixorel
