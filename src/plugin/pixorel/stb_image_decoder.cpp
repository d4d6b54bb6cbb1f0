// stb_image is compiled here, with internal linkage (STB_IMAGE_STATIC), so that another copy elsewhere
// in the program cannot clash with this one. JPEG goes through libjpeg-turbo instead; formats without
// a magic number (TGA) are left out so that arbitrary files are never taken for pictures.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_JPEG
#define STBI_NO_TGA
#define STBI_NO_HDR
#define STBI_NO_PIC
#define STBI_NO_PSD
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STBI_MALLOC(size) orvane::core::imaging::AllocationCap::allocate(size)
#define STBI_REALLOC(block, size) orvane::core::imaging::AllocationCap::reallocate(block, size)
#define STBI_FREE(block) orvane::core::imaging::AllocationCap::release(block)

#include "core/imaging/allocation_cap.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "plugin/pixorel/stb_image_decoder.h"

#include "core/imaging/decode_limits.h"
#include "core/imaging/over_white.h"

// GCC12-WORKAROUND: false warning. stb's reader context is filled by stbi__start_mem before any use,
// but once stb is inlined into decode() at -O3, g++ 12 no longer sees that and warns about its fields.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <climits>
#include <memory>

namespace orvane::pixorel {

namespace {
struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};
} // namespace

std::optional<StbImageDecoder::Header> StbImageDecoder::readHeader(std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    Header header;
    int channels = 0;
    if (!stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &header.width, &header.height,
                               &channels) ||
        header.width <= 0 || header.height <= 0) {
        return std::nullopt;
    }
    return header;
}

std::optional<PlanarImage> StbImageDecoder::decode(std::span<const std::uint8_t> data) {
    const auto header = readHeader(data);
    if (!header) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, StbFree> rgba;
    {
        core::imaging::AllocationCap cap(
            core::imaging::rasterDecoderPeakBytes(header->width, header->height));
        rgba.reset(
            stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels, 4));
    }
    if (!rgba || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    std::uint8_t* pixels = rgba.get();
    core::imaging::layOverWhite(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                pixels);
    return PlanarImage::fromPacked(pixels, width, height, 3);
}

} // namespace orvane::pixorel
