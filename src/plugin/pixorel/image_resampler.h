#pragma once
// Resizes an RGB picture to an exact size with a Lanczos-3 filter. When shrinking, the filter is
// widened by the shrink ratio so that every source pixel contributes to the result (no aliasing);
// the two directions are filtered one after the other.
#include "plugin/pixorel/rgb_image.h"

namespace orvane::pixorel {

class ImageResampler {
public:
    // width and height must be at least 1. The source is returned unchanged (copied) at its own size.
    static RgbImage resize(const RgbImage& source, int width, int height);
};

} // namespace orvane::pixorel
