#pragma once
// Finds how the stored pixels of a JPEG file must be turned to stand upright, from its EXIF data
// (read with libexif). Pictures whose camera maker is Canon or Nikon are kept as stored.
#include <cstdint>
#include <span>

namespace orvane::pixorel {

class ExifOrientationReader {
public:
    // The EXIF orientation value (1 to 8) to apply: the "Orientation" of the first directory, except
    // 1 when the "Make" of that directory, lower-cased, contains "canon" or "nikon", when there is no
    // EXIF data or no orientation, and when the value is not one of the eight defined ones.
    static int orientationToApply(std::span<const std::uint8_t> jpeg);
};

} // namespace orvane::pixorel
