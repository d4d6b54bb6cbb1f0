/*
 * Reads a JPEG's frame header and first scan header by walking its segments, then estimates
 * libjpeg's memory from them. read keeps the first start-of-frame segment and stops at the first
 * start-of-scan, recording how many components that scan carries. A frame header that does not
 * read makes read give nothing rather than a partial frame.
 */
#include "core/imaging/jpeg_frame.h"

#include "core/imaging/jpeg_markers.h"

#include <algorithm>

namespace orvane::core::imaging {

namespace {

bool isProgressiveFrame(std::uint8_t marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// The payload is precision, height and width (2 bytes each, big-endian), a component count, then 3
// bytes per component: id, sampling and quantisation table.
std::optional<JpegFrame> readFrameHeader(std::uint8_t marker, std::span<const std::uint8_t> payload) {
    if (payload.size() < 6) {
        return std::nullopt;
    }
    JpegFrame frame;
    frame.height = (payload[1] << 8) | payload[2];
    frame.width = (payload[3] << 8) | payload[4];
    const std::size_t count = payload[5];
    if (frame.width == 0 || frame.height == 0 || count == 0 || payload.size() < 6 + 3 * count) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The high nibble is the horizontal factor and the low one the vertical, so 0x22 gives 2 x
        // 2. Factors outside 1..4 reject the frame.
        const std::uint8_t sampling = payload[6 + 3 * i + 1];
        const int h = sampling >> 4;
        const int v = sampling & 0x0F;
        if (h < 1 || h > 4 || v < 1 || v > 4) {
            return std::nullopt;
        }
        frame.components.push_back({h, v});
    }
    frame.progressive = isProgressiveFrame(marker);
    return frame;
}

} // namespace

std::optional<JpegFrame> JpegFrame::read(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return std::nullopt;
    }
    std::optional<JpegFrame> frame;
    bool unreadable = false;
    walkJpegSegments(jpeg, [&](std::uint8_t marker, std::span<const std::uint8_t> payload) {
        // Later start-of-frame segments are ignored once one has read. Answering false on a bad
        // header ends the walk.
        if (isStartOfFrame(marker) && !frame) {
            frame = readFrameHeader(marker, payload);
            unreadable = !frame;
            return frame.has_value();
        }
        // The walk ends at the first scan, so a scan before any frame leaves the result empty.
        if (marker == 0xDA) {
            if (frame && !payload.empty()) {
                frame->firstScanComponents = payload[0];
            }
            return false;
        }
        return true;
    });
    if (unreadable) {
        return std::nullopt;
    }
    return frame;
}

bool JpegFrame::buffersWholeImage() const {
    // firstScanComponents stays 0 when no scan header was reached, which counts as buffering.
    return progressive || firstScanComponents < static_cast<int>(components.size());
}

std::size_t JpegFrame::coefficientBufferBytes() const {
    if (!buffersWholeImage() || components.empty()) {
        return 0;
    }
    int maxH = 1;
    int maxV = 1;
    for (const Component& c : components) {
        maxH = std::max(maxH, c.horizontalSampling);
        maxV = std::max(maxV, c.verticalSampling);
    }
    // As libjpeg sizes its arrays: each component's blocks, rounded up to whole sampling units; 64
    // coefficients of 2 bytes a block.
    std::size_t bytes = 0;
    for (const Component& c : components) {
        // For a 100 x 100 4:2:0 picture (Y 2 x 2, Cb and Cr 1 x 1), Y gets 13 x 13 blocks rounded
        // to 14 x 14, which is 196 blocks or 25,088 bytes. Cb and Cr get 7 x 7 each, or 6,272
        // bytes each, for 37,632 in total.
        const std::uint64_t across =
            (std::uint64_t(width) * c.horizontalSampling + 8 * maxH - 1) / (8 * maxH);
        const std::uint64_t down = (std::uint64_t(height) * c.verticalSampling + 8 * maxV - 1) / (8 * maxV);
        const std::uint64_t roundedAcross =
            (across + c.horizontalSampling - 1) / c.horizontalSampling * c.horizontalSampling;
        const std::uint64_t roundedDown =
            (down + c.verticalSampling - 1) / c.verticalSampling * c.verticalSampling;
        bytes += static_cast<std::size_t>(roundedAcross * roundedDown * 128);
    }
    return bytes;
}

std::size_t JpegFrame::decoderOverheadBytes() const {
    // 32 rows of the full width for each component covers libjpeg's main, context and upsampling
    // buffers (at most 4 x 8 rows of the largest sampling factor); 1 MiB for its tables and the rest.
    const std::size_t rows = std::size_t{32} * static_cast<std::size_t>(width) * components.size();
    return coefficientBufferBytes() + rows + (std::size_t{1} << 20);
}

} // namespace orvane::core::imaging
