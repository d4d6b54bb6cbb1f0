#pragma once
// Reads what a JPEG decoder will need from the headers of a JPEG file, without decoding it: the frame
// (size, components and their sampling) and whether the whole picture's DCT coefficients must be kept
// in memory while decoding. libjpeg does that for progressive files and for files whose first scan does
// not carry every component (several scans); it holds 2 bytes a coefficient for the full-size picture,
// whatever scale the picture is decoded at, so a few kilobytes of progressive JPEG declaring
// 16384 x 16384 pixels would make it allocate about a gigabyte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::core::imaging {

struct JpegFrame {
    struct Component {
        int horizontalSampling = 1;
        int verticalSampling = 1;
    };

    int width = 0;
    int height = 0;
    std::vector<Component> components;
    bool progressive = false;
    // Components of the first scan; 0 when the data ends before it.
    int firstScanComponents = 0;

    // The frame of the data when it starts like a JPEG file and its frame header reads; nothing
    // otherwise.
    static std::optional<JpegFrame> read(std::span<const std::uint8_t> jpeg);

    // True when libjpeg keeps every coefficient of the picture while decoding (progressive, several
    // scans, or a scan header it never reached).
    bool buffersWholeImage() const;
    // The bytes of that coefficient buffer (0 when it is not needed).
    std::size_t coefficientBufferBytes() const;
    // What libjpeg holds besides the decoded picture, at any scale: the coefficient buffer when it is
    // needed, and its row buffers (a few rows of the full width per component).
    std::size_t decoderOverheadBytes() const;
};

} // namespace orvane::core::imaging
