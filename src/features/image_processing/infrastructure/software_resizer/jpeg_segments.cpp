/*
 * Reads a JPEG's marker segments without decoding any pixels. scan first checks the SOI signature
 * with looksLikeJpeg, then hands the bytes to walkJpegSegments, whose callback counts
 * start-of-frame markers and keeps the payload of the first APP1 segment that begins with the Exif
 * header. The returned exif view points into the caller's bytes, so it is valid only while they
 * are.
 */
#include "features/image_processing/infrastructure/software_resizer/jpeg_segments.h"

#include "core/imaging/jpeg_markers.h"

#include <cstdint>

namespace orvane::image_processing {

namespace {

// The explicit length of six is needed: built from the literal alone, the view would stop at the
// first NUL after four characters.
constexpr std::string_view kExifMarker("Exif\0\0", 6);

std::uint8_t byteAt(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]);
}

} // namespace

bool JpegSegments::looksLikeJpeg(std::string_view bytes) {
    return bytes.size() >= 3 && byteAt(bytes, 0) == 0xFF && byteAt(bytes, 1) == 0xD8 &&
           byteAt(bytes, 2) == 0xFF;
}

JpegSegments::Layout JpegSegments::scan(std::string_view bytes) {
    Layout layout;
    // Input that is not a JPEG gives zero frames and no EXIF rather than an error.
    if (!looksLikeJpeg(bytes)) {
        return layout;
    }
    const std::span<const std::uint8_t> jpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    core::imaging::walkJpegSegments(jpeg, [&](std::uint8_t marker, std::span<const std::uint8_t> payload) {
        const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
        if (core::imaging::isStartOfFrame(marker)) {
            ++layout.frameCount;
        } else if (marker == 0xE1 && !layout.exif && text.substr(0, kExifMarker.size()) == kExifMarker) {
            layout.exif = text.substr(kExifMarker.size());
        }
        return true;
    });
    return layout;
}

} // namespace orvane::image_processing
