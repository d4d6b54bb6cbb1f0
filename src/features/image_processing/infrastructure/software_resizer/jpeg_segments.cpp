#include "features/image_processing/infrastructure/software_resizer/jpeg_segments.h"

#include <cstdint>

namespace orvane::image_processing {

namespace {

constexpr std::string_view kExifMarker("Exif\0\0", 6);

std::uint8_t byteAt(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]);
}

// Start-of-frame markers: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
bool isStartOfFrame(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isStandalone(std::uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// After a scan header, the entropy-coded data runs until a marker other than a stuffed 0xFF00 or a
// restart marker.
std::size_t skipEntropyCodedData(std::string_view bytes, std::size_t pos) {
    while (pos + 1 < bytes.size()) {
        if (byteAt(bytes, pos) == 0xFF) {
            const std::uint8_t next = byteAt(bytes, pos + 1);
            if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) {
                return pos;
            }
        }
        ++pos;
    }
    return bytes.size();
}

} // namespace

bool JpegSegments::looksLikeJpeg(std::string_view bytes) {
    return bytes.size() >= 3 && byteAt(bytes, 0) == 0xFF && byteAt(bytes, 1) == 0xD8 &&
           byteAt(bytes, 2) == 0xFF;
}

JpegSegments::Layout JpegSegments::scan(std::string_view bytes) {
    Layout layout;
    if (!looksLikeJpeg(bytes)) {
        return layout;
    }
    std::size_t pos = 2;
    while (pos + 1 < bytes.size()) {
        if (byteAt(bytes, pos) != 0xFF) {
            ++pos; // stray byte between segments; decoders skip these too
            continue;
        }
        const std::uint8_t marker = byteAt(bytes, pos + 1);
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        pos += 2;
        if (marker == 0xD9) {
            break;
        }
        if (isStandalone(marker)) {
            continue;
        }
        if (pos + 2 > bytes.size()) {
            break;
        }
        const std::size_t length = (std::size_t{byteAt(bytes, pos)} << 8) | byteAt(bytes, pos + 1);
        if (length < 2 || pos + length > bytes.size()) {
            break;
        }
        const std::string_view payload = bytes.substr(pos + 2, length - 2);
        if (isStartOfFrame(marker)) {
            ++layout.frameCount;
        } else if (marker == 0xE1 && !layout.exif && payload.substr(0, kExifMarker.size()) == kExifMarker) {
            layout.exif = payload.substr(kExifMarker.size());
        }
        pos += length;
        if (marker == 0xDA) {
            pos = skipEntropyCodedData(bytes, pos);
        }
    }
    return layout;
}

} // namespace orvane::image_processing
