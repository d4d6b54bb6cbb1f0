/*
 * Returns the EXIF orientation, 1 to 8, to apply to a JPEG held in memory, where 1 means no turn.
 * It walks the marker segments up to the image data to find the APP1 EXIF body, parses it, and
 * reads the orientation tag of the first IFD. Missing or malformed data at any step gives 1, and
 * so does a Make tag matching one of the two maker names in the code.
 */
#include "plugin/pixorel/exif_orientation_reader.h"

#include "core/imaging/exif_data_loader.h"
#include "core/imaging/jpeg_markers.h"
#include "core/text/ascii.h"

#include <cstring>
#include <memory>
#include <string>

namespace orvane::pixorel {

namespace {

// The body of the APP1 segment that starts with "Exif\0\0", searched among the segments before the
// image data; empty when there is none.
std::span<const std::uint8_t> findExifSegment(std::span<const std::uint8_t> jpeg) {
    static constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    // The data must begin with the start-of-image marker FF D8.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return {};
    }
    std::size_t pos = 2;
    // Each step needs four bytes, for a marker and its length; a byte other than FF where a marker
    // should be ends the search.
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) {
            break;
        }
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (core::imaging::isStandaloneMarker(marker)) {
            pos += 2; // markers without a length
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            break; // image data or end: no EXIF segment comes after this
        }
        // The length is big-endian and counts its own two bytes: a segment at 2 with length 16 has
        // a 14-byte body at 6, and the next marker is at 20.
        const std::size_t length = (static_cast<std::size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        // A length under 2 would make the body size wrap, and a segment running past the end would
        // read beyond the data.
        if (length < 2 || pos + 2 + length > jpeg.size()) {
            break;
        }
        const auto body = jpeg.subspan(pos + 4, length - 2);
        if (marker == 0xE1 && body.size() >= sizeof kExifHeader &&
            std::memcmp(body.data(), kExifHeader, sizeof kExifHeader) == 0) {
            return body;
        }
        pos += 2 + length;
    }
    return {};
}

bool isKeptAsStored(const ExifEntry* make) {
    if (!make || make->format != EXIF_FORMAT_ASCII || !make->data) {
        return false;
    }
    // strnlen stays within the entry's size when the text has no terminating zero, and lowercasing
    // makes the match ignore case.
    const std::string text =
        core::toLowerAscii(std::string_view(reinterpret_cast<const char*>(make->data),
                                            strnlen(reinterpret_cast<const char*>(make->data), make->size)));
    return text.find("canon") != std::string::npos || text.find("nikon") != std::string::npos;
}

int orientationValue(const ExifEntry* entry, ExifByteOrder order) {
    if (!entry || !entry->data || entry->components < 1) {
        return 0;
    }
    if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) {
        return exif_get_short(entry->data, order);
    }
    if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4) {
        const auto value = exif_get_long(entry->data, order);
        // Larger values become 0 rather than being narrowed to int; SHORT values out of range are
        // caught by the caller.
        return value <= 8 ? static_cast<int>(value) : 0;
    }
    return 0;
}

} // namespace

int ExifOrientationReader::orientationToApply(std::span<const std::uint8_t> jpeg) {
    const auto segment = findExifSegment(jpeg);
    if (segment.empty()) {
        return 1;
    }
    const auto data = core::imaging::loadExifAsStored(segment);
    if (!data) {
        return 1;
    }

    ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
    if (!ifd0 || isKeptAsStored(exif_content_get_entry(ifd0, EXIF_TAG_MAKE))) {
        return 1;
    }
    const int value = orientationValue(exif_content_get_entry(ifd0, EXIF_TAG_ORIENTATION),
                                       exif_data_get_byte_order(data.get()));
    return value >= 1 && value <= 8 ? value : 1;
}

} // namespace orvane::pixorel
