#pragma once
// Decodes JPEG data with libjpeg-turbo into its Y, Cb and Cr planes (no colour conversion), shrinking in
// the DCT domain while decoding: a photograph needed at a tenth of its size is decoded at an eighth,
// which is many times faster than decoding it whole and also filters it well (the dropped DCT
// coefficients are the frequencies a smaller picture cannot hold).
#include "plugin/pixorel/planar_image.h"

#include <cstddef>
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

    // How a JPEG is to be decoded: the size at the chosen DCT scale and the bytes the decode holds
    // (libjpeg's own buffers, including the whole picture's coefficients for a progressive file, and
    // the planes or pixels it fills).
    struct Plan {
        int width = 0;
        int height = 0;
        std::size_t memoryBytes = 0;
    };

    // The smallest DCT scale (never above 1:1) whose result is still at least minWidth x minHeight;
    // when that one passes maxPixels or holds more than maxMemoryBytes, the largest smaller scale that
    // does not. Nothing when even 1/8 does not fit. Throws PixorelError (loadFailed) when the headers
    // do not read.
    static std::optional<Plan> plan(std::span<const std::uint8_t> jpeg, int minWidth, int minHeight,
                                    std::uint64_t maxPixels, std::size_t maxMemoryBytes);

    // Decodes at the plan's size. Planes keep the file's chroma subsampling; CMYK files come out as
    // three full-resolution planes. Data damaged after the header is decoded as far as it goes, the
    // way image viewers show it. Throws PixorelError (loadFailed) when nothing can be decoded.
    static PlanarImage decode(std::span<const std::uint8_t> jpeg, const Plan& plan);
};

} // namespace orvane::pixorel
