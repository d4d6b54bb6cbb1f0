/*
 * Walks a JPEG's marker segments and classifies marker codes. walkJpegSegments reads each segment
 * by its length field, skips stray and fill bytes and standalone markers, and after a
 * start-of-scan jumps over the entropy-coded data via skipEntropyCodedData. It ends at
 * end-of-image, at data cut short, or when the visitor answers false.
 */
#include "core/imaging/jpeg_markers.h"

namespace orvane::core::imaging {

namespace {

// After a scan header, the entropy-coded data runs until a marker other than a stuffed 0xFF00 or a
// restart marker.
std::size_t skipEntropyCodedData(std::span<const std::uint8_t> jpeg, std::size_t pos) {
    // This returns the position of the FF that opens the ending marker, so the walk reads that
    // marker next. With no such marker it returns the end of the data.
    while (pos + 1 < jpeg.size()) {
        if (jpeg[pos] == 0xFF && !continuesEntropyCodedData(jpeg[pos + 1])) {
            return pos;
        }
        ++pos;
    }
    return jpeg.size();
}

} // namespace

bool isStartOfFrame(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isStandaloneMarker(std::uint8_t marker) {
    return marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7);
}

bool continuesEntropyCodedData(std::uint8_t next) {
    return next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7);
}

void walkJpegSegments(
    std::span<const std::uint8_t> jpeg,
    const std::function<bool(std::uint8_t marker, std::span<const std::uint8_t> payload)>& visit) {
    // The walk starts past the two start-of-image bytes without checking them, so a caller checks
    // them first.
    std::size_t pos = 2;
    while (pos + 1 < jpeg.size()) {
        if (jpeg[pos] != 0xFF) {
            ++pos; // stray byte between segments; decoders skip these too
            continue;
        }
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        pos += 2;
        if (marker == 0xD9) {
            return;
        }
        if (isStandaloneMarker(marker)) {
            continue;
        }
        if (pos + 2 > jpeg.size()) {
            return;
        }
        // The length counts its own two bytes, so 0x0011 means a 15-byte payload, and a length
        // below 2 cannot be valid.
        const std::size_t length = (std::size_t{jpeg[pos]} << 8) | jpeg[pos + 1];
        // A segment running past the data ends the walk without visiting it.
        if (length < 2 || pos + length > jpeg.size()) {
            return;
        }
        if (!visit(marker, jpeg.subspan(pos + 2, length - 2))) {
            return;
        }
        pos += length;
        // Skipping here keeps bytes inside the scan data from being read as markers.
        if (marker == 0xDA) {
            pos = skipEntropyCodedData(jpeg, pos);
        }
    }
}

} // namespace orvane::core::imaging
