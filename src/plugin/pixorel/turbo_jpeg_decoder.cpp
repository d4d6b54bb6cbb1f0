/*
 * Reads JPEG headers, chooses the DCT scale to decode at, and decodes with libjpeg-turbo. Each
 * public method opens its own decompressor handle and rereads the header, so a Plan only carries a
 * size and a memory estimate from plan() to decode(). YCbCr and grey files are decoded straight
 * into their component planes, keeping their subsampling; RGB and CMYK files are decoded to packed
 * pixels and converted with PlanarImage::fromPacked. readHeader answers nothing on any failure,
 * while plan and decode throw PixorelError loadFailed, allocation failures included.
 */
#include "plugin/pixorel/turbo_jpeg_decoder.h"

#include "core/imaging/decode_limits.h"
#include "core/imaging/jpeg_frame.h"
#include "core/imaging/turbo_jpeg_handle.h"
#include "plugin/pixorel/pixorel_error.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace orvane::pixorel {

namespace {

using TjHandle = core::imaging::TurboJpegHandle;

struct HeaderInfo {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
};

std::optional<HeaderInfo> readHeaderWith(tjhandle handle, std::span<const std::uint8_t> jpeg) {
    // The start-of-image marker rejects other formats before the library parses anything, so they
    // fall through to the next decoder.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return std::nullopt;
    }
    HeaderInfo info;
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &info.width,
                            &info.height, &info.subsampling, &info.colorspace) != 0 ||
        info.width <= 0 || info.height <= 0) {
        return std::nullopt;
    }
    return info;
}

bool isPlanar(const HeaderInfo& info) {
    // Only these colour spaces can be taken as YCbCr or grey planes without conversion.
    return info.colorspace == TJCS_YCbCr || info.colorspace == TJCS_GRAY;
}

// Bytes a decoded pixel takes: the planes (at most three full ones), or for files stored as RGB or CMYK
// the packed pixels and the three planes made from them.
std::size_t bytesPerDecodedPixel(const HeaderInfo& info) {
    if (isPlanar(info)) {
        // An upper bound: 4:2:0 needs only 1.5 bytes a pixel but is counted as 3.
        return info.subsampling == TJSAMP_GRAY ? 1 : 3;
    }
    const bool cmyk = info.colorspace == TJCS_CMYK || info.colorspace == TJCS_YCCK;
    // For example 7 bytes a pixel for CMYK (4 packed plus 3 planar), 6 for RGB.
    return (cmyk ? 4 : 3) + 3;
}

// A successful decode, or one that only warned about damaged data (what was readable is there).
bool decoded(tjhandle handle, int status) {
    // tjGetErrorCode tells a warning from a fatal error, so a truncated file still yields the part
    // that was read.
    return status == 0 || tjGetErrorCode(handle) == TJERR_WARNING;
}

PlanarImage decodePlanes(tjhandle handle, std::span<const std::uint8_t> jpeg, const HeaderInfo& info,
                         int width, int height) {
    PlanarImage image;
    image.width = width;
    image.height = height;
    const int components = info.subsampling == TJSAMP_GRAY ? 1 : 3;
    std::vector<unsigned char*> pointers;
    std::vector<int> strides;
    // The luma plane is padded to whole chroma samples: for 4:2:0 and a width of 101, luma is 102
    // wide and chroma 51.
    const int lumaWidth = tjPlaneWidth(0, width, info.subsampling);
    const int lumaHeight = tjPlaneHeight(0, height, info.subsampling);
    for (int c = 0; c < components; ++c) {
        const int pw = tjPlaneWidth(c, width, info.subsampling);
        const int ph = tjPlaneHeight(c, height, info.subsampling);
        if (pw <= 0 || ph <= 0) {
            throw PixorelError(PixorelError::Code::loadFailed);
        }
        Plane plane(pw, ph);
        // The factor is the ratio of luma to this plane, e.g. 102 / 51 = 2; the luma plane itself
        // gets 1.
        plane.horizontalFactor = lumaWidth / pw;
        plane.verticalFactor = lumaHeight / ph;
        image.planes.push_back(std::move(plane));
    }
    // Pointers and strides are passed in component order, one per plane.
    for (auto& plane : image.planes) {
        pointers.push_back(plane.data.data());
        strides.push_back(static_cast<int>(plane.stride));
    }
    // The library picks the DCT scale from width and height; the plan's sizes come from TJSCALED
    // with a supported factor, so they match exactly.
    if (!decoded(handle, tjDecompressToYUVPlanes(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                                                 pointers.data(), width, strides.data(), height, 0))) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    // The luma plane may be padded to whole chroma samples; only the picture's own samples count.
    image.planes[0].width = width;
    image.planes[0].height = height;
    return image;
}

// Files stored as RGB or CMYK (no YCbCr planes to take) are decoded to pixels and converted.
PlanarImage decodePacked(tjhandle handle, std::span<const std::uint8_t> jpeg, const HeaderInfo& info,
                         int width, int height) {
    const bool cmyk = info.colorspace == TJCS_CMYK || info.colorspace == TJCS_YCCK;
    // CMYK and YCCK files decode to four channels, everything else to three.
    const int format = cmyk ? TJPF_CMYK : TJPF_RGB;
    const int channels = tjPixelSize[format];
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                     static_cast<std::size_t>(channels));
    // A pitch of 0 means rows packed at width times channels.
    if (!decoded(handle, tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                                       pixels.data(), width, 0, height, format, 0))) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    return PlanarImage::fromPacked(pixels.data(), width, height, channels);
}

} // namespace

std::optional<TurboJpegDecoder::Header> TurboJpegDecoder::readHeader(std::span<const std::uint8_t> jpeg) {
    // Any failure, even creating the handle, answers nothing, so identify can go on to other
    // formats.
    TjHandle handle(tjInitDecompress());
    if (!handle) {
        return std::nullopt;
    }
    auto info = readHeaderWith(handle.get(), jpeg);
    if (!info) {
        return std::nullopt;
    }
    return Header{info->width, info->height};
}

std::optional<TurboJpegDecoder::Plan> TurboJpegDecoder::plan(std::span<const std::uint8_t> jpeg, int minWidth,
                                                             int minHeight, std::uint64_t maxPixels,
                                                             std::size_t maxMemoryBytes) {
    TjHandle handle(tjInitDecompress());
    if (!handle) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    const auto info = readHeaderWith(handle.get(), jpeg);
    // Both parses must succeed: the header gives size and colour, the frame gives the decoder's
    // fixed overhead.
    const auto frame = core::imaging::JpegFrame::read(jpeg);
    if (!info || !frame) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    const std::size_t overhead = frame->decoderOverheadBytes();
    const std::size_t perPixel = bytesPerDecodedPixel(*info);
    auto planAt = [&](tjscalingfactor f) {
        const int w = TJSCALED(info->width, f);
        const int h = TJSCALED(info->height, f);
        // Example: a 4000 x 3000 4:2:0 picture at 1/2 is 2000 x 1500 = 3,000,000 pixels, 9,000,000
        // bytes plus overhead.
        return Plan{w, h, overhead + static_cast<std::size_t>(core::imaging::pixelCount(w, h) * perPixel)};
    };
    auto fits = [&](const Plan& p) {
        return core::imaging::withinPixelLimit(p.width, p.height, maxPixels) &&
               p.memoryBytes <= maxMemoryBytes;
    };

    // The scales that do not enlarge, largest first.
    std::vector<tjscalingfactor> scales;
    int count = 0;
    // The factor list may be null; the loop then finds no scales and plan answers nothing.
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        // Enlarging factors are skipped.
        if (factors[i].num <= factors[i].denom) {
            scales.push_back(factors[i]);
        }
    }
    // Descending by value, compared by cross-multiplying to avoid fractions: 1/1 first, 1/8 last.
    std::sort(scales.begin(), scales.end(),
              [](tjscalingfactor a, tjscalingfactor b) { return a.num * b.denom > b.num * a.denom; });
    // The smallest picture still at least as large as wanted (of scales giving the same size, the
    // largest: it decodes more exactly); then, if it does not fit, smaller ones.
    std::size_t first = 0;
    // Keeps the smallest scale still at least minWidth x minHeight; the strict comparison keeps
    // the earlier, larger factor on equal sizes. Example: 4000 x 3000 wanted at 1000 x 750 picks
    // 1/4, since 1/8 gives 500 x 375. If even 1/1 is too small, first stays 0.
    for (std::size_t i = 1; i < scales.size(); ++i) {
        const Plan p = planAt(scales[i]);
        const Plan chosen = planAt(scales[first]);
        if (p.width >= minWidth && p.height >= minHeight &&
            core::imaging::pixelCount(p.width, p.height) <
                core::imaging::pixelCount(chosen.width, chosen.height)) {
            first = i;
        }
    }
    // Smaller scales are tried when the limits refuse the chosen one; the result may then be below
    // the wanted size.
    for (std::size_t i = first; i < scales.size(); ++i) {
        const Plan p = planAt(scales[i]);
        if (fits(p)) {
            return p;
        }
    }
    // Even the smallest scale passes the pixel or memory limit.
    return std::nullopt;
}

PlanarImage TurboJpegDecoder::decode(std::span<const std::uint8_t> jpeg, const Plan& plan) {
    TjHandle handle(tjInitDecompress());
    if (!handle) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    auto info = readHeaderWith(handle.get(), jpeg);
    if (!info) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    // Allocation failures from the plane or pixel buffers are reported as loadFailed, like
    // decoding errors.
    try {
        if (isPlanar(*info)) {
            return decodePlanes(handle.get(), jpeg, *info, plan.width, plan.height);
        }
        return decodePacked(handle.get(), jpeg, *info, plan.width, plan.height);
    } catch (const std::bad_alloc&) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
}

} // namespace orvane::pixorel
