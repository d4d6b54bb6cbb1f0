#include "plugin/pixorel/turbo_jpeg_encoder.h"

#include "plugin/pixorel/pixorel_error.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace orvane::pixorel {

namespace {
struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
} // namespace

std::string TurboJpegEncoder::encode(const RgbImage& image, int quality) {
    quality = std::clamp(quality, 1, 100);
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < image.stride() * image.height) {
        throw PixorelError(PixorelError::Code::encodeFailed);
    }
    std::unique_ptr<void, TjDestroy> handle(tjInitCompress());
    if (!handle) {
        throw PixorelError(PixorelError::Code::encodeFailed);
    }
    const int subsampling = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle.get(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB,
                                   &raw, &size, subsampling, quality, 0);
    std::unique_ptr<unsigned char, TjFree> jpeg(raw);
    if (status != 0 || !jpeg || size == 0) {
        throw PixorelError(PixorelError::Code::encodeFailed);
    }
    return std::string(reinterpret_cast<const char*>(jpeg.get()), size);
}

} // namespace orvane::pixorel
