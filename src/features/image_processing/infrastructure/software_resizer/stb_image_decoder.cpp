#include "features/image_processing/infrastructure/software_resizer/stb_image_decoder.h"

#include "core/imaging/allocation_cap.h"
#include "core/imaging/over_white.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>

// The implementation is compiled here, private to this file (STB_IMAGE_STATIC), so it cannot clash with
// another copy linked into the program. JPEG goes through libjpeg-turbo; the floating-point formats
// are not wanted.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_JPEG
#define STBI_NO_HDR
#define STBI_NO_PIC
#define STBI_NO_LINEAR
#define STBI_MALLOC(size) orvane::core::imaging::AllocationCap::allocate(size)
#define STBI_REALLOC(block, size) orvane::core::imaging::AllocationCap::reallocate(block, size)
#define STBI_FREE(block) orvane::core::imaging::AllocationCap::release(block)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace orvane::image_processing {

namespace {

struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

} // namespace

std::optional<DecodedRaster> StbImageDecoder::decode(std::string_view bytes, core::MemoryBudget& budget,
                                                     std::uint64_t maxPixels) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
        return std::nullopt;
    }
    if (!core::imaging::withinPixelLimit(width, height, maxPixels)) {
        throw core::imaging::ImageTooLargeError(width, height);
    }
    // stb_image's own peak covers the job's copies too: they are made once it holds only its output.
    const std::size_t needed =
        std::max<std::size_t>(core::imaging::rasterDecoderPeakBytes(width, height),
                              static_cast<std::size_t>(core::imaging::pixelCount(width, height) *
                                                       DecodedRaster::kJobBytesPerPixel));
    auto memory = budget.reserve(needed);
    if (!memory) {
        throw core::imaging::ImageTooLargeError(width, height);
    }
    // Grey and alpha (2) or colour and alpha (4) carry transparency; GIF always comes with alpha.
    const bool hasAlpha = channels == 2 || channels == 4;
    const int wanted = hasAlpha ? 4 : 3;
    std::unique_ptr<stbi_uc, StbFree> pixels;
    {
        core::imaging::AllocationCap cap(core::imaging::rasterDecoderPeakBytes(width, height));
        pixels.reset(stbi_load_from_memory(data, length, &width, &height, &channels, wanted));
    }
    if (!pixels) {
        return std::nullopt;
    }
    RasterImage image = RasterImage::blank(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (hasAlpha) {
        core::imaging::layOverWhite(pixels.get(), count, image.rgb.data());
    } else {
        std::copy_n(pixels.get(), count * 3, image.rgb.data());
    }
    return DecodedRaster{std::move(image), std::move(*memory)};
}

} // namespace orvane::image_processing
