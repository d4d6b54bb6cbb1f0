#include "plugin/pixorel/turbo_jpeg_decoder.h"

#include "plugin/pixorel/pixorel_error.h"

#include <turbojpeg.h>

#include <memory>
#include <new>

namespace orvane::pixorel {

namespace {

struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

struct HeaderInfo {
    int width = 0;
    int height = 0;
    int colorspace = 0;
};

std::optional<HeaderInfo> readHeaderWith(tjhandle handle, std::span<const std::uint8_t> jpeg) {
    HeaderInfo info;
    int subsampling = 0;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return std::nullopt;
    }
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &info.width,
                            &info.height, &subsampling, &info.colorspace) != 0 ||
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

// libjpeg-turbo hands out CMYK as stored by Adobe applications (inverted), so each channel is c * k.
RgbImage cmykToRgb(const std::vector<std::uint8_t>& cmyk, int width, int height) {
    RgbImage out(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned k = cmyk[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            out.pixels[i * 3 + c] = static_cast<std::uint8_t>((cmyk[i * 4 + c] * k + 127) / 255);
        }
    }
    return out;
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

RgbImage TurboJpegDecoder::decode(std::span<const std::uint8_t> jpeg, int minWidth, int minHeight) {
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
    const bool cmyk = info->colorspace == TJCS_CMYK || info->colorspace == TJCS_YCCK;
    const int pixelFormat = cmyk ? TJPF_CMYK : TJPF_RGB;

    try {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                         static_cast<std::size_t>(tjPixelSize[pixelFormat]));
        if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), buffer.data(),
                          width, 0, height, pixelFormat, 0) != 0 &&
            tjGetErrorCode(handle.get()) != TJERR_WARNING) {
            throw PixorelError(PixorelError::Code::loadFailed);
        }
        if (cmyk) {
            return cmykToRgb(buffer, width, height);
        }
        RgbImage out;
        out.width = width;
        out.height = height;
        out.pixels = std::move(buffer);
        return out;
    } catch (const std::bad_alloc&) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
}

} // namespace orvane::pixorel
