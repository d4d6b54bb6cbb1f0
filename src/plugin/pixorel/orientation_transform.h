#pragma once
// Turns and mirrors a picture by an EXIF orientation value, so that a picture stored sideways or
// mirrored stands upright.
#include "plugin/pixorel/planar_image.h"

namespace orvane::pixorel {

class OrientationTransform {
public:
    // Whether the orientation swaps width and height (values 5 to 8).
    static bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

    // The picture as displayed for the orientation value: 1 as stored, 2 mirrored left-right, 3 turned
    // half a turn, 4 mirrored top-bottom, 5 mirrored along the main diagonal, 6 turned a quarter turn
    // clockwise, 7 mirrored along the other diagonal, 8 turned a quarter turn anticlockwise. Other values
    // leave the picture as stored. Every plane is transformed alike (chroma factors swap with the sides).
    static PlanarImage apply(PlanarImage image, int orientation);
};

} // namespace orvane::pixorel
