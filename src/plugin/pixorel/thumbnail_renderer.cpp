#include "plugin/pixorel/thumbnail_renderer.h"

#include "core/fs/atomic_file.h"
#include "core/fs/unique_fd.h"
#include "core/imaging/decode_limits.h"
#include "plugin/pixorel/exif_orientation_reader.h"
#include "plugin/pixorel/orientation_transform.h"
#include "plugin/pixorel/pixorel_error.h"
#include "plugin/pixorel/plane_resampler.h"
#include "plugin/pixorel/scratch_buffer.h"
#include "plugin/pixorel/stb_image_decoder.h"
#include "plugin/pixorel/turbo_jpeg_decoder.h"
#include "plugin/pixorel/turbo_jpeg_encoder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace orvane::pixorel {

namespace {

// A source as its header describes it; nothing is decoded yet.
struct LoadedSource {
    int width = 0;
    int height = 0;
    bool jpeg = false;
};

struct FileContent {
    ScratchBuffer buffer;
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const { return {buffer.data(), size}; }
};

// The file's bytes (as many as it holds when opened). Any failure is a source that cannot be loaded.
FileContent readSource(const std::filesystem::path& source) {
    core::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    try {
        FileContent content{ScratchBuffer(static_cast<std::size_t>(info.st_size)), 0};
        while (content.size < content.buffer.size()) {
            const ssize_t n =
                ::read(fd.get(), content.buffer.data() + content.size, content.buffer.size() - content.size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw PixorelError(PixorelError::Code::loadFailed);
            }
            if (n == 0) {
                break;
            }
            content.size += static_cast<std::size_t>(n);
        }
        return content;
    } catch (const std::bad_alloc&) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
}

LoadedSource identify(std::span<const std::uint8_t> data) {
    if (auto header = TurboJpegDecoder::readHeader(data)) {
        return LoadedSource{header->width, header->height, true};
    }
    if (auto header = StbImageDecoder::readHeader(data)) {
        return LoadedSource{header->width, header->height, false};
    }
    throw PixorelError(PixorelError::Code::loadFailed);
}

// The decoded picture and the memory it and the rest of the job hold.
struct DecodedSource {
    PlanarImage pixels;
    core::MemoryBudget::Reservation memory;
};

core::MemoryBudget::Reservation reserve(core::MemoryBudget& budget, std::size_t bytes) {
    auto reservation = budget.reserve(bytes);
    if (!reservation) {
        throw PixorelError(PixorelError::Code::imageTooLarge);
    }
    return std::move(*reservation);
}

// A JPEG is decoded at the DCT scale that gives at least width x height, or smaller when that would
// pass the limits; the size to write then shrinks to what was decoded (nothing is enlarged).
DecodedSource decodeJpeg(std::span<const std::uint8_t> data, const LoadedSource& loaded, int& width,
                         int& height, std::size_t jobBytes, core::MemoryBudget& budget) {
    const std::size_t room = budget.capacity() - std::min(budget.capacity(), jobBytes);
    const auto plan = TurboJpegDecoder::plan(data, width, height, core::imaging::kMaxDecodedPixels, room);
    if (!plan) {
        throw PixorelError(PixorelError::Code::imageTooLarge);
    }
    if (plan->width < width || plan->height < height) {
        std::tie(width, height) =
            ThumbnailRenderer::targetSize(loaded.width, loaded.height, std::max(plan->width, plan->height));
    }
    auto memory = reserve(budget, plan->memoryBytes + jobBytes);
    return {TurboJpegDecoder::decode(data, *plan), std::move(memory)};
}

// Other formats are decoded whole, within the pixel limit, with stb_image's peak reserved.
DecodedSource decodeRaster(std::span<const std::uint8_t> data, const LoadedSource& loaded,
                           std::size_t jobBytes, core::MemoryBudget& budget) {
    if (!core::imaging::withinPixelLimit(loaded.width, loaded.height)) {
        throw PixorelError(PixorelError::Code::imageTooLarge);
    }
    const std::size_t peak = core::imaging::rasterDecoderPeakBytes(loaded.width, loaded.height);
    if (peak > budget.capacity() || jobBytes > budget.capacity() - peak) {
        throw PixorelError(PixorelError::Code::imageTooLarge);
    }
    auto memory = reserve(budget, peak + jobBytes);
    try {
        if (auto pixels = StbImageDecoder::decode(data)) {
            return {std::move(*pixels), std::move(memory)};
        }
    } catch (const std::bad_alloc&) {
    }
    throw PixorelError(PixorelError::Code::loadFailed);
}

// The picture at width x height, its chroma (if any) at half that, rounded up (4:2:0). Every plane is
// mapped onto the same picture area, whatever its subsampling, so colour stays aligned with detail.
PlanarImage resizeTo(PlanarImage image, int width, int height) {
    PlanarImage out;
    out.width = width;
    out.height = height;
    for (std::size_t c = 0; c < image.planes.size(); ++c) {
        Plane& plane = image.planes[c];
        const int factor = c == 0 ? 1 : 2;
        const int planeWidth = (width + factor - 1) / factor;
        const int planeHeight = (height + factor - 1) / factor;
        if (plane.width == planeWidth && plane.height == planeHeight && plane.horizontalFactor == factor &&
            plane.verticalFactor == factor) {
            out.planes.push_back(std::move(plane));
            continue;
        }
        const double scaleX = (static_cast<double>(image.width) / plane.horizontalFactor) /
                              (static_cast<double>(width) / factor);
        const double scaleY = (static_cast<double>(image.height) / plane.verticalFactor) /
                              (static_cast<double>(height) / factor);
        Plane resized = PlaneResampler::resize(plane, planeWidth, planeHeight, scaleX, scaleY);
        resized.horizontalFactor = factor;
        resized.verticalFactor = factor;
        out.planes.push_back(std::move(resized));
    }
    return out;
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
    const FileContent content = readSource(source);
    const std::span<const std::uint8_t> data = content.bytes();
    LoadedSource loaded = identify(data);
    const int orientation = loaded.jpeg ? ExifOrientationReader::orientationToApply(data) : 1;

    if (output.has_parent_path()) {
        std::filesystem::create_directories(output.parent_path());
    }

    // Turning and shrinking commute, and the rounding of the size is the same either way, so the
    // picture is shrunk as stored and turned afterwards, when it is small.
    auto [width, height] = targetSize(loaded.width, loaded.height, maxDimension);
    // After decoding, the job holds the resized planes, the turned ones and the encoded file: less
    // than 3 bytes a written pixel each.
    const std::size_t jobBytes = static_cast<std::size_t>(9 * core::imaging::pixelCount(width, height));
    DecodedSource decoded = loaded.jpeg ? decodeJpeg(data, loaded, width, height, jobBytes, decodeBudget_)
                                        : decodeRaster(data, loaded, jobBytes, decodeBudget_);
    PlanarImage pixels = std::move(decoded.pixels);
    try {
        pixels = OrientationTransform::apply(resizeTo(std::move(pixels), width, height), orientation);
    } catch (const std::bad_alloc&) {
        throw PixorelError(PixorelError::Code::renderFailed);
    }
    const TurboJpegEncoder::Encoded jpeg = TurboJpegEncoder::encode(pixels, quality);
    core::writeFileAtomically(output, jpeg.bytes());
}

} // namespace orvane::pixorel
