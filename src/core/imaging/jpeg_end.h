#pragma once
// Finds where a JPEG picture ends in data that arrives a piece at a time: just after its end-of-image
// marker. A file may carry more after its picture (a camera's second image, or anything appended), and
// the decoder never reads it; a reader that stops at the end of the picture does not hold the rest in
// memory. Marker segments are skipped by their lengths, so a thumbnail inside the EXIF segment (a
// whole small JPEG of its own) does not end the search; in the entropy-coded data after a scan header,
// stuffed bytes (FF 00) and restart markers are data, any other marker ends the scan.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvane::core::imaging {

class JpegEndFinder {
public:
    // `data` is everything read so far: the same bytes as at the previous call, and possibly more.
    // Returns the length of the picture (up to and including its end-of-image marker) once the data
    // reaches it; nothing while it does not, and for data that does not start like a JPEG or whose
    // segments do not read (the whole file is then what there is).
    std::optional<std::size_t> find(std::span<const std::uint8_t> data);

private:
    enum class Where { start, segments, entropy, invalid };
    Where where_ = Where::start;
    // The first byte not yet looked at.
    std::size_t position_ = 0;
};

} // namespace orvane::core::imaging
