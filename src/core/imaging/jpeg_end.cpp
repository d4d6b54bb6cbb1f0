#include "core/imaging/jpeg_end.h"

#include "core/imaging/jpeg_markers.h"

#include <cstring>

namespace orvane::core::imaging {

namespace {
constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
} // namespace

std::optional<std::size_t> JpegEndFinder::find(std::span<const std::uint8_t> data) {
    const std::size_t size = data.size();
    if (where_ == Where::start) {
        if (size < 2) {
            return std::nullopt;
        }
        if (data[0] != kMarker || data[1] != kStartOfImage) {
            where_ = Where::invalid;
            return std::nullopt;
        }
        where_ = Where::segments;
        position_ = 2;
    }
    while (where_ != Where::invalid) {
        if (where_ == Where::entropy) {
            // Up to the next byte pair FF xx that is a marker.
            while (position_ + 1 < size) {
                if (data[position_] != kMarker) {
                    // Most of a file is this data: jump to its next FF byte at once.
                    const void* next = std::memchr(&data[position_], kMarker, size - position_);
                    position_ =
                        next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data.data())
                             : size;
                    continue;
                }
                const std::uint8_t code = data[position_ + 1];
                if (!continuesEntropyCodedData(code)) {
                    where_ = Where::segments;
                    break;
                }
                // A fill byte is skipped alone: the FF after it may start a marker.
                position_ += code == kMarker ? 1 : 2;
            }
            if (where_ == Where::entropy) {
                return std::nullopt;
            }
        }
        // A marker at position_ (fill bytes before its code are skipped).
        std::size_t at = position_;
        while (at + 1 < size && data[at] == kMarker && data[at + 1] == kMarker) {
            ++at;
        }
        if (at + 1 >= size) {
            return std::nullopt;
        }
        if (data[at] != kMarker) {
            where_ = Where::invalid; // not a marker where one must be
            return std::nullopt;
        }
        const std::uint8_t code = data[at + 1];
        if (code == kEndOfImage) {
            return at + 2;
        }
        if (isStandaloneMarker(code)) {
            position_ = at + 2;
            continue;
        }
        if (at + 4 > size) {
            return std::nullopt;
        }
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        if (length < 2) {
            where_ = Where::invalid;
            return std::nullopt;
        }
        if (at + 2 + length > size) {
            return std::nullopt; // the segment is not all here yet: look at it again with more data
        }
        position_ = at + 2 + length;
        if (code == kStartOfScan) {
            where_ = Where::entropy;
        }
    }
    return std::nullopt;
}

} // namespace orvane::core::imaging
