#pragma once
// A picture as JPEG stores it: one plane of 8-bit samples per component, either luma only (grey) or
// luma, blue-difference and red-difference chroma (Y, Cb, Cr, full-range as in JFIF). Chroma planes may
// have fewer samples than the luma plane (subsampling): each of their samples then covers
// `horizontalFactor` x `verticalFactor` luma samples. Working on planes avoids colour conversion and
// chroma resampling between the decoder and the encoder, and halves the samples to filter.
#include "plugin/pixorel/scratch_buffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::pixorel {

struct Plane {
    int width = 0;  // samples in use per row
    int height = 0; // rows in use
    std::size_t stride = 0;
    int horizontalFactor = 1;
    int verticalFactor = 1;
    ScratchBuffer data; // stride * rows bytes, rows >= height (padding); contents start undefined

    Plane() = default;
    // A plane of width x height samples (values undefined), allocated at least paddedWidth x paddedHeight.
    Plane(int w, int h, int paddedWidth = 0, int paddedHeight = 0);

    std::uint8_t* row(int y) { return data.data() + static_cast<std::size_t>(y) * stride; }
    const std::uint8_t* row(int y) const { return data.data() + static_cast<std::size_t>(y) * stride; }
};

struct PlanarImage {
    int width = 0; // of the picture, in luma samples
    int height = 0;
    std::vector<Plane> planes; // 1 (grey) or 3 (Y, Cb, Cr)

    // Three full-resolution planes from packed pixels of `channels` bytes: 3 is RGB; with 4 the fourth
    // byte scales the colour, which turns inverted CMYK (as libjpeg-turbo hands out Adobe's CMYK) into
    // RGB. Pixels with transparency are laid over white before they come here (core::imaging::layOverWhite).
    static PlanarImage fromPacked(const std::uint8_t* pixels, int width, int height, int channels);
};

} // namespace orvane::pixorel
