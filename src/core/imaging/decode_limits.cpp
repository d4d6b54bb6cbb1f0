/*
 * Builds the size error message and estimates the peak memory of a raster decode from the declared
 * picture size.
 */
#include "core/imaging/decode_limits.h"

#include <cstdint>
#include <string>

namespace orvane::core::imaging {

ImageTooLargeError::ImageTooLargeError(std::int64_t width, std::int64_t height)
    : GeneralError("Image too large to decode: " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels") {}

std::size_t rasterDecoderPeakBytes(std::int64_t width, std::int64_t height) {
    constexpr std::uint64_t kBytesPerPixel = 20;
    constexpr std::uint64_t kOverhead = std::uint64_t{1} << 20;
    const std::uint64_t pixels = pixelCount(width, height);
    // Past this point the product would overflow size_t, so the estimate saturates. 16384 x 16384
    // gives 5,369,757,696 bytes on 64-bit.
    if (pixels > (SIZE_MAX - kOverhead) / kBytesPerPixel) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(pixels * kBytesPerPixel + kOverhead);
}

} // namespace orvane::core::imaging
