#include "plugin/pixorel/turbo_jpeg_decoder.h"

#include "plugin/pixorel/pixorel_error.h"

#include <turbojpeg.h>

#include <memory>
#include <new>
#include <vector>

namespace orvane::pixorel {

namespace {

struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

struct HeaderInfo {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
};

std::optional<HeaderInfo> readHeaderWith(tjhandle handle, std::span<const std::uint8_t> jpeg) {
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

tjscalingfactor pickScale(int width, int height, int minWidth, int minHeight) {
    tjscalingfactor best{1, 1};
    long long bestArea = static_cast<long long>(width) * height;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) {
            continue; // never enlarge while decoding
        }
        const int w = TJSCALED(width, f);
        const int h = TJSCALED(height, f);
        const long long area = static_cast<long long>(w) * h;
        if (w >= minWidth && h >= minHeight && area < bestArea) {
            best = f;
            bestArea = area;
        }
    }
    return best;
}

// A successful decode, or one that only warned about damaged data (what was readable is there).
bool decoded(tjhandle handle, int status) {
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
    const int lumaWidth = tjPlaneWidth(0, width, info.subsampling);
    const int lumaHeight = tjPlaneHeight(0, height, info.subsampling);
    for (int c = 0; c < components; ++c) {
        const int pw = tjPlaneWidth(c, width, info.subsampling);
        const int ph = tjPlaneHeight(c, height, info.subsampling);
        if (pw <= 0 || ph <= 0) {
            throw PixorelError(PixorelError::Code::loadFailed);
        }
        Plane plane(pw, ph);
        plane.horizontalFactor = lumaWidth / pw;
        plane.verticalFactor = lumaHeight / ph;
        image.planes.push_back(std::move(plane));
    }
    for (auto& plane : image.planes) {
        pointers.push_back(plane.data.data());
        strides.push_back(static_cast<int>(plane.stride));
    }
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
    const int format = cmyk ? TJPF_CMYK : TJPF_RGB;
    const int channels = tjPixelSize[format];
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                     static_cast<std::size_t>(channels));
    if (!decoded(handle, tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                                       pixels.data(), width, 0, height, format, 0))) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    return PlanarImage::fromPacked(pixels.data(), width, height, channels);
}

} // namespace

std::optional<TurboJpegDecoder::Header> TurboJpegDecoder::readHeader(std::span<const std::uint8_t> jpeg) {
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

PlanarImage TurboJpegDecoder::decode(std::span<const std::uint8_t> jpeg, int minWidth, int minHeight) {
    TjHandle handle(tjInitDecompress());
    if (!handle) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    auto info = readHeaderWith(handle.get(), jpeg);
    if (!info) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    const tjscalingfactor scale = pickScale(info->width, info->height, minWidth, minHeight);
    const int width = TJSCALED(info->width, scale);
    const int height = TJSCALED(info->height, scale);
    try {
        if (info->colorspace == TJCS_YCbCr || info->colorspace == TJCS_GRAY) {
            return decodePlanes(handle.get(), jpeg, *info, width, height);
        }
        return decodePacked(handle.get(), jpeg, *info, width, height);
    } catch (const std::bad_alloc&) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
}

} // namespace orvane::pixorel
