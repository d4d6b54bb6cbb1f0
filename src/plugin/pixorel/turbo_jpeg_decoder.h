#pragma once
// Decodes JPEG data with libjpeg-turbo into its Y, Cb and Cr planes (no colour conversion), shrinking in
// the DCT domain while decoding: a photograph needed at a tenth of its size is decoded at an eighth,
// which is many times faster than decoding it whole and also filters it well (the dropped DCT
// coefficients are the frequencies a smaller picture cannot hold).
#include "plugin/pixorel/planar_image.h"

#include <cstdint>
#include <optional>
#include <span>

namespace orvane::pixorel {

class TurboJpegDecoder {
public:
    struct Header {
        int width = 0;
        int height = 0;
    };

    // The stored size when the data is a JPEG whose header reads; nothing otherwise.
    static std::optional<Header> readHeader(std::span<const std::uint8_t> jpeg);

    // The smallest DCT scale (never above 1:1) whose result is still at least minWidth x minHeight
    // gives the decoded size. Planes keep the file's chroma subsampling; CMYK files come out as three
    // full-resolution planes. Data damaged after the header is decoded as far as it goes, the way image
    // viewers show it. Throws PixorelError (loadFailed) when nothing can be decoded.
    static PlanarImage decode(std::span<const std::uint8_t> jpeg, int minWidth, int minHeight);
};

} // namespace orvane::pixorel
