#include "plugin/pixorel/thumbnail_renderer.h"

#include "core/fs/atomic_file.h"
#include "core/fs/unique_fd.h"
#include "core/imaging/decode_limits.h"
#include "core/imaging/jpeg_end.h"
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
#include <cstring>
#include <fcntl.h>
#include <functional>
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

// The source file, open, and what fstat says of it. Any failure is a source that cannot be loaded.
struct OpenedSource {
    core::UniqueFd fd;
    struct stat info {};
};

OpenedSource openSource(const std::filesystem::path& source) {
    OpenedSource opened{core::UniqueFd(::open(source.c_str(), O_RDONLY | O_CLOEXEC))};
    if (opened.fd.get() < 0 || ::fstat(opened.fd.get(), &opened.info) != 0 || !S_ISREG(opened.info.st_mode)) {
        throw PixorelError(PixorelError::Code::loadFailed);
    }
    return opened;
}

// The file's bytes (as many as it held when opened); for a JPEG only up to the end of its picture.
// What follows a picture (another image, anything appended) is never decoded, and reading it would
// hold up to the whole file in memory for each job (the buffer's pages are only taken as they are
// written).
FileContent readSource(const OpenedSource& opened) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    try {
        FileContent content{ScratchBuffer(static_cast<std::size_t>(opened.info.st_size)), 0};
        core::imaging::JpegEndFinder jpegEnd;
        while (content.size < content.buffer.size()) {
            const ssize_t n = ::read(opened.fd.get(), content.buffer.data() + content.size,
                                     std::min(kPiece, content.buffer.size() - content.size));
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
            if (auto end = jpegEnd.find(content.bytes())) {
                content.size = *end;
                break;
            }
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

using Reserve = std::function<std::optional<core::MemoryBudget::Reservation>(std::size_t)>;

core::MemoryBudget::Reservation reserve(const Reserve& reserveBytes, std::size_t bytes) {
    auto reservation = reserveBytes(bytes);
    if (!reservation) {
        throw PixorelError(PixorelError::Code::imageTooLarge);
    }
    return std::move(*reservation);
}

// A JPEG is decoded at the DCT scale that gives at least width x height, or smaller when that would
// pass the limits (the size to write then shrinks to what was decoded: nothing is enlarged).
DecodedSource decodeJpeg(std::span<const std::uint8_t> data, int width, int height, std::size_t jobBytes,
                         const core::MemoryBudget& budget, const Reserve& reserveBytes) {
    const std::size_t room = budget.capacity() - std::min(budget.capacity(), jobBytes);
    const auto plan = TurboJpegDecoder::plan(data, width, height, core::imaging::kMaxDecodedPixels, room);
    if (!plan) {
        throw PixorelError(PixorelError::Code::imageTooLarge);
    }
    DecodedSource decoded;
    decoded.memory = reserve(reserveBytes, plan->memoryBytes + jobBytes);
    decoded.pixels = TurboJpegDecoder::decode(data, *plan);
    return decoded;
}

// Other formats are decoded whole, within the pixel limit, with stb_image's peak reserved.
DecodedSource decodeRaster(std::span<const std::uint8_t> data, const LoadedSource& loaded,
                           std::size_t jobBytes, const core::MemoryBudget& budget,
                           const Reserve& reserveBytes) {
    if (!core::imaging::withinPixelLimit(loaded.width, loaded.height)) {
        throw PixorelError(PixorelError::Code::imageTooLarge);
    }
    const std::size_t peak = core::imaging::rasterDecoderPeakBytes(loaded.width, loaded.height);
    if (peak > budget.capacity() || jobBytes > budget.capacity() - peak) {
        throw PixorelError(PixorelError::Code::imageTooLarge);
    }
    DecodedSource decoded;
    decoded.memory = reserve(reserveBytes, peak + jobBytes);
    try {
        if (auto pixels = StbImageDecoder::decode(data)) {
            decoded.pixels = std::move(*pixels);
            return decoded;
        }
    } catch (const std::bad_alloc&) {
    }
    throw PixorelError(PixorelError::Code::loadFailed);
}

Plane copyOf(const Plane& plane) {
    Plane copy(plane.width, plane.height);
    copy.horizontalFactor = plane.horizontalFactor;
    copy.verticalFactor = plane.verticalFactor;
    for (int y = 0; y < plane.height; ++y) {
        std::memcpy(copy.row(y), plane.row(y), static_cast<std::size_t>(plane.width));
    }
    return copy;
}

// The picture at width x height, its chroma (if any) at half that, rounded up (4:2:0). Every plane is
// mapped onto the same picture area, whatever its subsampling, so colour stays aligned with detail.
PlanarImage resizeTo(const PlanarImage& image, int width, int height) {
    PlanarImage out;
    out.width = width;
    out.height = height;
    for (std::size_t c = 0; c < image.planes.size(); ++c) {
        const Plane& plane = image.planes[c];
        const int factor = c == 0 ? 1 : 2;
        const int planeWidth = (width + factor - 1) / factor;
        const int planeHeight = (height + factor - 1) / factor;
        if (plane.width == planeWidth && plane.height == planeHeight && plane.horizontalFactor == factor &&
            plane.verticalFactor == factor) {
            out.planes.push_back(copyOf(plane));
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

// Reads, identifies and decodes an open source for a job of maxDimension. With a cache, the decode also
// serves a following job of up to the cache's shared dimension.
DecodedSource decodeSource(const OpenedSource& opened, std::int64_t maxDimension, core::MemoryBudget& budget,
                           DecodeCache* cache) {
    const FileContent content = readSource(opened);
    const std::span<const std::uint8_t> data = content.bytes();
    const LoadedSource loaded = identify(data);
    const int orientation = loaded.jpeg ? ExifOrientationReader::orientationToApply(data) : 1;

    const std::int64_t madeFor = cache ? std::max(maxDimension, cache->sharedDimension()) : maxDimension;
    const auto [width, height] = ThumbnailRenderer::targetSize(loaded.width, loaded.height, madeFor);
    // After decoding, a job holds the resized planes, the turned ones and the encoded file: less than
    // 3 bytes a written pixel each.
    const std::size_t jobBytes = static_cast<std::size_t>(9 * core::imaging::pixelCount(width, height));
    const Reserve reserveBytes = [&](std::size_t bytes) {
        return cache ? cache->reserve(bytes) : budget.reserve(bytes);
    };
    DecodedSource decoded = loaded.jpeg ? decodeJpeg(data, width, height, jobBytes, budget, reserveBytes)
                                        : decodeRaster(data, loaded, jobBytes, budget, reserveBytes);
    decoded.storedWidth = loaded.width;
    decoded.storedHeight = loaded.height;
    decoded.jpeg = loaded.jpeg;
    decoded.orientation = orientation;
    decoded.madeForDimension = madeFor;
    return decoded;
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
    const OpenedSource opened = openSource(source);
    const DecodeCache::Key key = DecodeCache::keyOf(opened.info);
    std::optional<DecodedSource> decoded;
    if (cache_) {
        decoded = cache_->take(key, maxDimension);
    }
    if (!decoded) {
        decoded = decodeSource(opened, maxDimension, decodeBudget_, cache_);
    }

    // Turning and shrinking commute, and the rounding of the size is the same either way, so the
    // picture is shrunk as stored and turned afterwards, when it is small.
    auto [width, height] = targetSize(decoded->storedWidth, decoded->storedHeight, maxDimension);
    const PlanarImage& stored = decoded->pixels;
    if (stored.width < width || stored.height < height) {
        std::tie(width, height) =
            targetSize(decoded->storedWidth, decoded->storedHeight, std::max(stored.width, stored.height));
    }
    PlanarImage pixels;
    try {
        pixels = OrientationTransform::apply(resizeTo(stored, width, height), decoded->orientation);
    } catch (const std::bad_alloc&) {
        throw PixorelError(PixorelError::Code::renderFailed);
    }
    const TurboJpegEncoder::Encoded jpeg = TurboJpegEncoder::encode(pixels, quality);
    core::writeFileAtomically(output, jpeg.bytes());
    if (cache_ && decoded->madeForDimension > maxDimension) {
        cache_->keep(key, std::move(*decoded));
    }
}

} // namespace orvane::pixorel
