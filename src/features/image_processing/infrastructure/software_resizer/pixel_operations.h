#pragma once
// The exact pixel moves of the portable resizer: nearest-neighbour resizing, the eight EXIF
// orientations (turns and mirrors) and the quarter and half turns. No resampling beyond picking
// source pixels, so results are reproducible to the pixel.
#include "features/image_processing/infrastructure/software_resizer/raster_image.h"

namespace orvane::image_processing {

class PixelOperations {
public:
    // Output pixel (x, y) takes source pixel (floor(x * W / w), floor(y * H / h)). Sizes must be positive.
    static RasterImage resizeNearest(const RasterImage& source, int width, int height);
    // Stands up a picture stored under EXIF orientation 1 to 8 (2 and 4 mirror, 3 half turn, 5 and 7
    // mirror across a diagonal, 6 quarter turn clockwise, 8 quarter turn counter-clockwise). Other
    // values leave the picture as it is. The EXIF data is carried over unchanged.
    static RasterImage applyOrientation(RasterImage source, int orientation);
    static RasterImage rotateClockwise(RasterImage source) { return applyOrientation(std::move(source), 6); }
    static RasterImage rotateCounterClockwise(RasterImage source) {
        return applyOrientation(std::move(source), 8);
    }
    static RasterImage rotateHalfTurn(RasterImage source) { return applyOrientation(std::move(source), 3); }
};

} // namespace orvane::image_processing
