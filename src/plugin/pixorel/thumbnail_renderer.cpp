#include "plugin/pixorel/thumbnail_renderer.h"

#include "core/fs/atomic_file.h"
#include "plugin/pixorel/exif_orientation_reader.h"
#include "plugin/pixorel/image_resampler.h"
#include "plugin/pixorel/orientation_transform.h"
#include "plugin/pixorel/pixorel_error.h"
#include "plugin/pixorel/stb_image_decoder.h"
#include "plugin/pixorel/turbo_jpeg_decoder.h"
#include "plugin/pixorel/turbo_jpeg_encoder.h"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>

namespace orvane::pixorel {

namespace {

// A loaded source: JPEG data is only looked at here (it is decoded later at the scale it is needed);
// other formats are decoded at once.
struct LoadedSource {
    int width = 0;
    int height = 0;
    bool jpeg = false;
    std::optional<RgbImage> pixels;
};

std::string readSource(const std::filesystem::path& source) {
    try {
        return core::readWholeFile(source);
    } catch (const std::exception&) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
}

LoadedSource identify(std::span<const std::uint8_t> data) {
    if (auto header = TurboJpegDecoder::readHeader(data)) {
        return LoadedSource{header->width, header->height, true, std::nullopt};
    }
    try {
        if (auto pixels = StbImageDecoder::decode(data)) {
            const int w = pixels->width;
            const int h = pixels->height;
            return LoadedSource{w, h, false, std::move(pixels)};
        }
    } catch (const std::bad_alloc&) {
    }
    throw PixorelError(PixorelError::Code::loadFailed);
}

} // namespace

std::pair<int, int> ThumbnailRenderer::targetSize(int width, int height, std::int64_t maxDimension) {
    const std::int64_t longest = std::max(width, height);
    if (longest <= 0 || longest <= maxDimension) {
        return {width, height};
    }
    const std::int64_t limit = std::max<std::int64_t>(maxDimension, 1);
    auto scaled = [&](std::int64_t side) {
        // side * limit / longest, rounded to nearest; limit < longest <= INT_MAX, so no overflow.
        return static_cast<int>(std::max<std::int64_t>(1, (2 * side * limit + longest) / (2 * longest)));
    };
    return {scaled(width), scaled(height)};
}

void ThumbnailRenderer::render(const std::filesystem::path& source, const std::filesystem::path& output,
                               std::int64_t maxDimension, int quality) const {
    const std::string content = readSource(source);
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(content.data()),
                                             content.size());
    LoadedSource loaded = identify(data);
    const int orientation = loaded.jpeg ? ExifOrientationReader::orientationToApply(data) : 1;

    if (output.has_parent_path()) {
        std::filesystem::create_directories(output.parent_path());
    }

    // Turning and shrinking commute, and the rounding of the size is the same either way, so the
    // picture is shrunk as stored and turned afterwards, when it is small.
    const auto [width, height] = targetSize(loaded.width, loaded.height, maxDimension);
    RgbImage pixels = loaded.jpeg ? TurboJpegDecoder::decode(data, width, height) : std::move(*loaded.pixels);
    try {
        if (pixels.width != width || pixels.height != height) {
            pixels = ImageResampler::resize(pixels, width, height);
        }
        pixels = OrientationTransform::apply(std::move(pixels), orientation);
    } catch (const std::bad_alloc&) {
        throw PixorelError(PixorelError::Code::renderFailed);
    }
    const std::string jpeg = TurboJpegEncoder::encode(pixels, quality);
    core::writeFileAtomically(output, jpeg);
}

} // namespace orvane::pixorel
