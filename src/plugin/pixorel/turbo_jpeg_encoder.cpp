/*
 * Encodes a PlanarImage as JPEG with libjpeg-turbo, reading straight from its planes. The luma
 * plane is padded by repeating its edge samples up to the size tjPlaneWidth and tjPlaneHeight
 * report. The chroma planes must already have exactly that size. The output goes into a worst-case
 * ScratchBuffer that the library writes in place. Every failure, including a failed allocation,
 * leaves as PixorelError encodeFailed.
 */
#include "plugin/pixorel/turbo_jpeg_encoder.h"

#include "core/imaging/turbo_jpeg_handle.h"
#include "plugin/pixorel/pixorel_error.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace orvane::pixorel {

namespace {

// The encoder reads whole chroma blocks: the luma plane must reach the padded size, edge samples repeated.
const Plane& padded(const Plane& plane, int width, int height, Plane& copy) {
    // Returns the plane itself when it already has the padded size; otherwise fills `copy` and
    // returns it, so the result is valid only while the caller's `copy` lives.
    if (plane.width == width && plane.height == height) {
        return plane;
    }
    copy = Plane(width, height);
    for (int y = 0; y < height; ++y) {
        // Rows past the source's last row repeat that row; with height 5 padded to 6, rows 0..4
        // are copied and row 5 copies row 4 again.
        const std::uint8_t* src = plane.row(std::min(y, plane.height - 1));
        std::uint8_t* dst = copy.row(y);
        std::memcpy(dst, src, static_cast<std::size_t>(plane.width));
        // Columns past the source width repeat its last sample.
        std::fill(dst + plane.width, dst + width, src[plane.width - 1]);
    }
    return copy;
}

} // namespace

TurboJpegEncoder::Encoded TurboJpegEncoder::encode(const PlanarImage& image, int quality) {
    // Out-of-range qualities are clamped silently: 0 encodes at 1 and 150 at 100.
    quality = std::clamp(quality, 1, 100);
    const std::size_t components = image.planes.size();
    // Only a grey picture (one plane) or a 4:2:0 one (three planes) can be encoded; any other
    // plane count fails before libjpeg is touched.
    if (image.width <= 0 || image.height <= 0 || (components != 1 && components != 3)) {
        throw PixorelError(PixorelError::Code::encodeFailed);
    }
    const int subsampling = components == 1 ? TJSAMP_GRAY : TJSAMP_420;
    try {
        Plane lumaCopy;
        // lumaCopy is declared first so that a padded copy outlives the pointers taken from it
        // through the compress call.
        const Plane* planes[3] = {&padded(image.planes[0], tjPlaneWidth(0, image.width, subsampling),
                                          tjPlaneHeight(0, image.height, subsampling), lumaCopy),
                                  nullptr, nullptr};
        for (std::size_t c = 1; c < components; ++c) {
            const Plane& chroma = image.planes[c];
            // Chroma planes get no padding and must match exactly; for width 5 the padded luma is
            // 6 wide and each chroma plane must be 3 wide.
            if (chroma.width != tjPlaneWidth(static_cast<int>(c), image.width, subsampling) ||
                chroma.height != tjPlaneHeight(static_cast<int>(c), image.height, subsampling)) {
                throw PixorelError(PixorelError::Code::encodeFailed);
            }
            planes[c] = &chroma;
        }
        // For a grey picture the second and third entries stay null and zero.
        const unsigned char* pointers[3] = {};
        int strides[3] = {};
        for (std::size_t c = 0; c < components; ++c) {
            pointers[c] = planes[c]->data.data();
            strides[c] = static_cast<int>(planes[c]->stride);
        }

        core::imaging::TurboJpegHandle handle(tjInitCompress());
        if (!handle) {
            throw PixorelError(PixorelError::Code::encodeFailed);
        }
        // The worst-case size, so that the encoder never reallocates (it would free our buffer).
        const unsigned long capacity = tjBufSize(image.width, image.height, subsampling);
        // tjBufSize signals an error with (unsigned long)-1 rather than throwing.
        if (capacity == static_cast<unsigned long>(-1)) {
            throw PixorelError(PixorelError::Code::encodeFailed);
        }
        Encoded out{ScratchBuffer(capacity), 0};
        unsigned char* target = out.buffer.data();
        unsigned long size = capacity;
        // A zero size, or one past the buffer, is treated as a failed encode even when the call
        // returns success.
        if (tjCompressFromYUVPlanes(handle.get(), pointers, image.width, strides, image.height, subsampling,
                                    &target, &size, quality, TJFLAG_NOREALLOC) != 0 ||
            size == 0 || size > capacity) {
            throw PixorelError(PixorelError::Code::encodeFailed);
        }
        out.size = size;
        return out;
    } catch (const std::bad_alloc&) {
        throw PixorelError(PixorelError::Code::encodeFailed);
    }
}

} // namespace orvane::pixorel
