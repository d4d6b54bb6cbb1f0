#pragma once
// Decodes the common raster formats other than JPEG (PNG, BMP, GIF, PNM) with stb_image, at full size.
// Transparent pixels are laid over white (core::imaging::layOverWhite), as the portable resizer lays them.
// stb_image may not allocate more than core::imaging::rasterDecoderPeakBytes for the declared size: data
// that inflates past it fails to decode.
#include "plugin/pixorel/planar_image.h"

#include <cstdint>
#include <optional>
#include <span>

namespace orvane::pixorel {

class StbImageDecoder {
public:
    struct Header {
        int width = 0;
        int height = 0;
    };

    // The declared size, read from the header alone; nothing when the data is not in a format this
    // decoder reads.
    static std::optional<Header> readHeader(std::span<const std::uint8_t> data);

    // The decoded picture, or nothing when the data is not in a format this decoder reads.
    static std::optional<PlanarImage> decode(std::span<const std::uint8_t> data);
};

} // namespace orvane::pixorel
