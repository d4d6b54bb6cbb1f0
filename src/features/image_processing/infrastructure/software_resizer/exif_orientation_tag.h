#pragma once
// Takes the orientation tag (274) out of the first image directory of EXIF data, in place. The
// directory's other entries move up by one slot and nothing else moves, so every offset in the
// data (values, sub-directories, maker notes) stays valid.
#include <optional>
#include <string>

namespace orvane::image_processing {

class ExifOrientationTag {
public:
    // `tiff` is the TIFF structure of an "Exif" segment. Returns the tag's integer value when it was
    // present with an integer format (the tag is removed whatever its format); nothing when the tag is
    // absent or the data cannot be read, in which case `tiff` is left as it was.
    static std::optional<int> take(std::string& tiff);
};

} // namespace orvane::image_processing
