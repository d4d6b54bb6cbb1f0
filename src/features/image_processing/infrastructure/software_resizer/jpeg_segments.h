#pragma once
// Reads the marker structure of a JPEG file without decoding it: how many frames (SOF markers) it
// holds before its end marker, and where its first "Exif" APP1 segment's data lies.
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvane::image_processing {

class JpegSegments {
public:
    struct Layout {
        int frameCount = 0;
        // The TIFF data of the first APP1 segment that starts with "Exif\0\0" (the marker itself left out).
        std::optional<std::string_view> exif;
    };

    // True when the content starts like a JPEG file (SOI followed by a marker).
    static bool looksLikeJpeg(std::string_view bytes);
    // Walks the markers up to the end marker or the end of the data, whichever comes first; a
    // truncated file gives what was seen so far.
    static Layout scan(std::string_view bytes);
};

} // namespace orvane::image_processing
