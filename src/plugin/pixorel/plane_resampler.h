#pragma once
// Resamples one plane to an exact number of samples with a Lanczos-3 filter. When shrinking, the filter
// is widened by the shrink ratio so that every source sample contributes (no aliasing). The vertical
// pass runs first, then the horizontal one, in 14-bit fixed point; on x86-64 the inner loops use SSE2,
// and the vertical pass AVX2 where the processor has it.
#include "plugin/pixorel/planar_image.h"

namespace orvane::pixorel {

class PlaneResampler {
public:
    // `width` x `height` samples (at least 1 each), where output sample i is centred on source position
    // (i + 0.5) * scaleX (and likewise vertically). The result has the source's factors.
    static Plane resize(const Plane& source, int width, int height, double scaleX, double scaleY);
};

} // namespace orvane::pixorel
