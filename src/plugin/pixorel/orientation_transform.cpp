/*
 * Rotates and mirrors every plane of a PlanarImage by reading the stored samples along a start
 * offset and two signed byte steps, one per displayed axis, so all eight orientations share one
 * copy loop. apply sets the displayed size, with the sides swapped for values 5 to 8, and
 * transforms the planes in their order.
 */
#include "plugin/pixorel/orientation_transform.h"

#include <cstddef>
#include <utility>

namespace orvane::pixorel {

namespace {

Plane transformPlane(const Plane& src, int orientation) {
    const int w = src.width;
    const int h = src.height;
    const bool swap = OrientationTransform::swapsSides(orientation);
    Plane out(swap ? h : w, swap ? w : h);
    // A quarter turn makes stored columns displayed rows, so a plane with factors 2 x 1 becomes 1
    // x 2.
    out.horizontalFactor = swap ? src.verticalFactor : src.horizontalFactor;
    out.verticalFactor = swap ? src.horizontalFactor : src.verticalFactor;
    // The stored sample shown at displayed (x, y) is origin + x * stepX + y * stepY (in bytes).
    const auto stride = static_cast<std::ptrdiff_t>(src.stride);
    // Byte offset of stored sample (x, y); going through stride skips any padding at the end of
    // each row.
    const auto at = [&](int x, int y) {
        return static_cast<std::ptrdiff_t>(y) * stride + x;
    };
    std::ptrdiff_t origin = 0;
    std::ptrdiff_t stepX = 1;
    std::ptrdiff_t stepY = stride;
    switch (orientation) {
    case 2: // (w-1-x, y)
        origin = at(w - 1, 0);
        stepX = -1;
        break;
    case 3: // (w-1-x, h-1-y)
        origin = at(w - 1, h - 1);
        stepX = -1;
        stepY = -stride;
        break;
    case 4: // (x, h-1-y)
        origin = at(0, h - 1);
        stepY = -stride;
        break;
    case 5: // (y, x)
        stepX = stride;
        stepY = 1;
        break;
    case 6: // (y, h-1-x)
        // For a 4 x 3 stored plane, displayed (1, 2) reads origin 2*stride - stride + 2 = at(2,
        // 1), which is stored (y, h-1-x).
        origin = at(0, h - 1);
        stepX = -stride;
        stepY = 1;
        break;
    case 7: // (w-1-y, h-1-x)
        origin = at(w - 1, h - 1);
        stepX = -stride;
        stepY = -1;
        break;
    case 8: // (w-1-y, x)
        origin = at(w - 1, 0);
        stepX = stride;
        stepY = -1;
        break;
    // Other values keep the identity walk: a plain copy.
    default:
        break;
    }
    const std::uint8_t* base = src.data.data();
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t* dst = out.row(y);
        const std::uint8_t* s = base + origin + static_cast<std::ptrdiff_t>(y) * stepY;
        for (int x = 0; x < out.width; ++x) {
            dst[x] = s[static_cast<std::ptrdiff_t>(x) * stepX];
        }
    }
    return out;
}

} // namespace

PlanarImage OrientationTransform::apply(PlanarImage image, int orientation) {
    if (orientation < 2 || orientation > 8) {
        // Values outside 2 to 8 hand back the picture as passed in, without copying its planes.
        return image;
    }
    PlanarImage out;
    out.width = swapsSides(orientation) ? image.height : image.width;
    out.height = swapsSides(orientation) ? image.width : image.height;
    for (const Plane& plane : image.planes) {
        out.planes.push_back(transformPlane(plane, orientation));
    }
    return out;
}

} // namespace orvane::pixorel
