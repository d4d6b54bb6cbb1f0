/*
 * Decodes and encodes JPEG pictures with libjpeg-turbo. Decoding scans the segments, reads the
 * header, picks the largest DCT scale within the pixel limit and the memory budget, and reserves
 * that memory before allocating the picture. It then decodes, converting CMYK to RGB, and removes
 * the EXIF orientation tag, turning the pixels by it instead. Encoding compresses RGB at full
 * chroma resolution and puts the remaining EXIF data back as an APP1 segment after the encoder's
 * first segment.
 */
#include "features/image_processing/infrastructure/software_resizer/jpeg_codec.h"

#include "core/imaging/jpeg_frame.h"
#include "core/imaging/turbo_jpeg_handle.h"
#include "features/image_processing/infrastructure/software_resizer/exif_orientation_tag.h"
#include "features/image_processing/infrastructure/software_resizer/jpeg_segments.h"
#include "features/image_processing/infrastructure/software_resizer/pixel_operations.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <span>
#include <stdexcept>

namespace orvane::image_processing {

namespace {

using Handle = core::imaging::TurboJpegHandle;

// A segment's length field is 16 bits and counts its own 2 bytes, which leaves at most 65533 bytes
// of payload.
constexpr std::size_t kMaxSegmentPayload = 0xFFFF - 2;

[[noreturn]] void fail(void* handle, const char* what) {
    // Appends turbojpeg's error text for this handle to the message.
    throw std::runtime_error(std::string(what) + ": " + tjGetErrorStr2(handle));
}

// Adobe CMYK JPEGs store inverted ink values, which makes the conversion a product.
void cmykToRgb(const std::vector<std::uint8_t>& cmyk, RasterImage& image) {
    // Each colour is its channel value times K over 255, rounded: 255 with K 128 gives (32640 +
    // 127) / 255 = 128.
    const std::size_t pixels = cmyk.size() / 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned k = cmyk[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            image.rgb[i * 3 + c] = static_cast<std::uint8_t>((cmyk[i * 4 + c] * k + 127) / 255);
        }
    }
}

std::string exifSegment(const std::string& tiff) {
    static const std::string marker("Exif\0\0", 6);
    // The length covers its own 2 bytes, the 6-byte marker and the TIFF data; 1000 bytes of TIFF
    // give 1008, sent high byte first, after the FF E1 marker.
    const std::size_t length = 2 + marker.size() + tiff.size();
    std::string segment;
    segment.reserve(length + 2);
    segment += '\xFF';
    segment += '\xE1';
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment += marker;
    segment += tiff;
    return segment;
}

struct Scale {
    int width = 0;
    int height = 0;
    std::size_t memory = 0;
};

// The largest DCT scale, never enlarging, whose picture is within maxPixels and whose job fits in
// maxMemory; nothing when none is.
std::optional<Scale> pickScale(int width, int height, std::size_t decoderBytes,
                               std::size_t extraBytesPerPixel, std::uint64_t maxPixels,
                               std::size_t maxMemory) {
    std::optional<Scale> best;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        // Factors above one would enlarge the picture and are skipped.
        if (f.num > f.denom) {
            continue;
        }
        const int w = TJSCALED(width, f);
        const int h = TJSCALED(height, f);
        const std::uint64_t pixels = core::imaging::pixelCount(w, h);
        if (!core::imaging::withinPixelLimit(w, h, maxPixels) ||
            pixels > (maxMemory - std::min(maxMemory, decoderBytes)) / extraBytesPerPixel) {
            continue;
        }
        // Among the scales that fit, the one with the most pixels is kept, together with its total
        // memory cost.
        if (!best || pixels > core::imaging::pixelCount(best->width, best->height)) {
            best = Scale{w, h, decoderBytes + static_cast<std::size_t>(pixels * extraBytesPerPixel)};
        }
    }
    return best;
}

} // namespace

DecodedRaster JpegCodec::decode(std::string_view bytes, core::MemoryBudget& budget, std::uint64_t maxPixels) {
    const JpegSegments::Layout layout = JpegSegments::scan(bytes);
    // Files with no frame or more than one frame are refused before the decoder is started.
    if (layout.frameCount != 1) {
        throw std::runtime_error("Only single-frame JPEG files are supported");
    }
    // turbojpeg takes the data size as unsigned long, so larger data cannot be passed to it.
    if (bytes.size() > ULONG_MAX) {
        throw std::runtime_error("JPEG data too large");
    }
    Handle handle(tjInitDecompress());
    if (!handle) {
        throw std::runtime_error("Cannot start the JPEG decoder");
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0) {
        fail(handle.get(), "Cannot read the JPEG header");
    }
    // The frame header supplies the decoder's own memory overhead, which the choice of scale takes
    // into account.
    const auto frame =
        core::imaging::JpegFrame::read({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!frame || width <= 0 || height <= 0) {
        throw std::runtime_error("Cannot read the JPEG frame header");
    }
    // CMYK is decoded to 4 bytes a pixel first, beside the picture; that fits in the working copies'
    // share, which are not made yet.
    const auto scale = pickScale(width, height, frame->decoderOverheadBytes(),
                                 DecodedRaster::kJobBytesPerPixel, maxPixels, budget.capacity());
    if (!scale) {
        throw core::imaging::ImageTooLargeError(width, height);
    }
    auto memory = budget.reserve(scale->memory);
    // A reservation that comes back empty is also reported as a picture that is too large.
    if (!memory) {
        throw core::imaging::ImageTooLargeError(width, height);
    }
    // The picture is allocated at the chosen scale; asking turbojpeg for that width and height
    // makes it decode at that DCT scale, and pitch 0 means tightly packed rows.
    RasterImage image = RasterImage::blank(scale->width, scale->height);
    // Any warning (truncated data, a corrupt segment) counts as a failure: half a grey photograph is
    // not worth keeping as a thumbnail.
    const int flags = TJFLAG_STOPONWARNING;
    // YCCK data is also asked for as CMYK, into a buffer of 4 bytes a pixel for the same pixel
    // count.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        std::vector<std::uint8_t> cmyk(image.rgb.size() / 3 * 4);
        if (tjDecompress2(handle.get(), data, size, cmyk.data(), image.width, 0, image.height, TJPF_CMYK,
                          flags) != 0) {
            fail(handle.get(), "Cannot decode the JPEG data");
        }
        cmykToRgb(cmyk, image);
    } else if (tjDecompress2(handle.get(), data, size, image.rgb.data(), image.width, 0, image.height,
                             TJPF_RGB, flags) != 0) {
        fail(handle.get(), "Cannot decode the JPEG data");
    }
    // The orientation tag is taken out before the pixels are turned, so the kept EXIF data no
    // longer asks viewers for a turn the pixels already carry.
    if (layout.exif) {
        image.exif.assign(layout.exif->data(), layout.exif->size());
        const std::optional<int> orientation = ExifOrientationTag::take(image.exif);
        if (orientation) {
            image = PixelOperations::applyOrientation(std::move(image), *orientation);
        }
    }
    // The reservation moves into the result and stays held for as long as the result keeps it.
    return DecodedRaster{std::move(image), std::move(*memory)};
}

std::string JpegCodec::encode(const RasterImage& image, int quality) {
    // A picture with no width or no height is refused before the encoder is started.
    if (image.width <= 0 || image.height <= 0) {
        throw std::runtime_error("Cannot encode an empty picture");
    }
    Handle handle(tjInitCompress());
    if (!handle) {
        throw std::runtime_error("Cannot start the JPEG encoder");
    }
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle.get(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB,
                                   &raw, &size, TJSAMP_444, std::clamp(quality, 1, 100), 0);
    // The buffer is wrapped before the result is checked, so its owner holds it on both the
    // success and the failure path.
    core::imaging::TurboJpegBuffer buffer(raw);
    if (result != 0 || !buffer) {
        fail(handle.get(), "Cannot encode the JPEG picture");
    }
    std::string jpeg(reinterpret_cast<const char*>(buffer.get()), size);
    // EXIF data is dropped when absent or when, with its 6-byte marker, it would not fit one
    // segment, which means any TIFF block over 65527 bytes.
    if (image.exif.empty() || image.exif.size() + 6 > kMaxSegmentPayload) {
        return jpeg;
    }
    // The encoder writes SOI then its JFIF APP0 segment; the EXIF segment goes right after them.
    std::size_t insertAt = 2;
    // An APP0 length read high byte first counts its own 2 bytes, so a length of 16 puts the EXIF
    // segment at 2 + 2 + 16 = 20; without APP0 it goes right after SOI.
    if (jpeg.size() >= 6 && static_cast<std::uint8_t>(jpeg[2]) == 0xFF &&
        static_cast<std::uint8_t>(jpeg[3]) == 0xE0) {
        insertAt = 4 + ((static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[4])) << 8) |
                        static_cast<std::uint8_t>(jpeg[5]));
    }
    jpeg.insert(insertAt, exifSegment(image.exif));
    return jpeg;
}

} // namespace orvane::image_processing
