#include "plugin/pixorel/orientation_transform.h"

#include <cstring>

namespace orvane::pixorel {

RgbImage OrientationTransform::apply(RgbImage image, int orientation) {
    if (orientation < 2 || orientation > 8) {
        return image;
    }
    const int w = image.width;
    const int h = image.height;
    const bool swap = swapsSides(orientation);
    RgbImage out(swap ? h : w, swap ? w : h);
    // For each displayed pixel (x, y), the stored pixel it shows.
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            default:
                break;
            }
            std::memcpy(dst + x * 3, image.row(sy) + sx * 3, 3);
        }
    }
    return out;
}

} // namespace orvane::pixorel
