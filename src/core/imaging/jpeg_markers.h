#pragma once
// Walks the marker segments of a JPEG file without decoding it. The readers of the frame header and
// of the EXIF segment share this walk, so both skip stray and fill bytes and stop at a truncated
// segment the same way.
#include <cstdint>
#include <functional>
#include <span>

namespace orvane::core::imaging {

// Start-of-frame markers: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
bool isStartOfFrame(std::uint8_t marker);

// Markers without a length field: TEM (01), start of image (D8) and the restart markers (D0 to D7).
bool isStandaloneMarker(std::uint8_t marker);

// Whether an FF byte followed by `next`, inside the entropy-coded data after a scan header, is still
// data: a stuffed zero (FF 00), a fill byte (FF FF) or a restart marker. Any other marker ends the scan.
bool continuesEntropyCodedData(std::uint8_t next);

// Calls `visit` with each segment that has a length field, in file order, from just after the
// start-of-image marker: its marker and its payload (the bytes after the length field). The
// entropy-coded data after a start-of-scan segment is skipped. The walk ends at the end-of-image
// marker, at the end of the data or at a segment cut short, or when `visit` answers false.
void walkJpegSegments(
    std::span<const std::uint8_t> jpeg,
    const std::function<bool(std::uint8_t marker, std::span<const std::uint8_t> payload)>& visit);

} // namespace orvane::core::imaging
