#pragma once
// The limits every picture decoder of the program applies before it allocates anything: the largest
// picture it decodes, in pixels, and what a raster-format decoder (stb_image) may hold at once. A small
// file can declare a huge size (16384 x 16384 pixels fit in an 800 KB PNG), so the size is checked
// from the header, and the memory of the decode is reserved from the image workers' budget first.
#include "core/errors/errors.h"

#include <cstddef>
#include <cstdint>

namespace orvane::core::imaging {

// 2^28 pixels (268 megapixels) is above every camera sensor in use.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 28;

// A picture that is not decoded because of its size. Its message names the size, e.g.
// "Image too large to decode: 16384 x 16384 pixels".
class ImageTooLargeError : public GeneralError {
public:
    ImageTooLargeError(std::int64_t width, std::int64_t height);
};

// width * height, without overflow for any int sizes.
inline std::uint64_t pixelCount(std::int64_t width, std::int64_t height) {
    return width <= 0 || height <= 0 ? 0
                                     : static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// True when a picture of that size may be decoded (at most `maxPixels`).
inline bool withinPixelLimit(std::int64_t width, std::int64_t height,
                             std::uint64_t maxPixels = kMaxDecodedPixels) {
    return width > 0 && height > 0 && pixelCount(width, height) <= maxPixels;
}

// What stb_image may hold at once while decoding a width x height picture (the worst case is an
// interlaced 16-bit RGBA PNG: 8 bytes a pixel of inflated data, 8 for the whole output and up to 4 for
// the pass being expanded), plus a little for its tables. Its allocations are capped at this (AllocationCap),
// so a file that inflates to more than its declared size fails instead of growing without end.
std::size_t rasterDecoderPeakBytes(std::int64_t width, std::int64_t height);

} // namespace orvane::core::imaging
