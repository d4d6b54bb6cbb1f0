/*
 * Copies whole three-byte pixels from a source into a new blank raster by index arithmetic alone,
 * never blending. resizeNearest maps each output coordinate back by integer proportion.
 * applyOrientation picks, for every output pixel, the source pixel that an EXIF orientation sends
 * there. Both carry the source's EXIF string over unchanged.
 */
#include "features/image_processing/infrastructure/software_resizer/pixel_operations.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace orvane::image_processing {

RasterImage PixelOperations::resizeNearest(const RasterImage& source, int width, int height) {
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0) {
        throw std::invalid_argument("Cannot resize to or from an empty image");
    }
    RasterImage out = RasterImage::blank(width, height);
    out.exif = source.exif;
    // The sizes are widened to 64 bits so x * W cannot overflow int. For example, a width of 1000
    // shrunk to 300 maps x = 299 to 299000 / 300 = 996, which stays within 0..999.
    const std::int64_t W = source.width;
    const std::int64_t H = source.height;
    for (int y = 0; y < height; ++y) {
        const int sy = static_cast<int>(y * H / height);
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(x * W / width);
            std::memcpy(out.pixel(x, y), source.pixel(sx, sy), 3);
        }
    }
    return out;
}

RasterImage PixelOperations::applyOrientation(RasterImage source, int orientation) {
    if (orientation < 2 || orientation > 8) {
        // Orientation 1 and unknown values hand back the source itself without building a new
        // raster.
        return source;
    }
    const int W = source.width;
    const int H = source.height;
    // Orientations 5 to 8 swap the sides. A 4x3 source under orientation 6 becomes 3 wide and 4
    // high, and its output (0, 0) reads source (0, 2), the bottom-left pixel.
    const bool swapsSides = orientation >= 5;
    RasterImage out = RasterImage::blank(swapsSides ? H : W, swapsSides ? W : H);
    out.exif = std::move(source.exif);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
            case 2: // mirrored left to right
                sx = W - 1 - x;
                break;
            case 3: // upside down
                sx = W - 1 - x;
                sy = H - 1 - y;
                break;
            case 4: // mirrored top to bottom
                sy = H - 1 - y;
                break;
            case 5: // mirrored across the main diagonal
                sx = y;
                sy = x;
                break;
            case 6: // needs a quarter turn clockwise
                sx = y;
                sy = H - 1 - x;
                break;
            case 7: // mirrored across the other diagonal
                sx = W - 1 - y;
                sy = H - 1 - x;
                break;
            case 8: // needs a quarter turn counter-clockwise
                sx = W - 1 - y;
                sy = x;
                break;
            }
            std::memcpy(out.pixel(x, y), source.pixel(sx, sy), 3);
        }
    }
    return out;
}

} // namespace orvane::image_processing
