#pragma once
// Ownership of what libjpeg-turbo's TurboJPEG API hands out: a compressor or decompressor handle
// (freed with tjDestroy) and an output buffer it allocated (freed with tjFree), so that every way out of
// a decode or an encode, a throw included, gives them back.
#include <turbojpeg.h>

#include <memory>

namespace orvane::core::imaging {

struct TurboJpegHandleRelease {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegHandleRelease>;

struct TurboJpegBufferRelease {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TurboJpegBuffer = std::unique_ptr<unsigned char, TurboJpegBufferRelease>;

} // namespace orvane::core::imaging
