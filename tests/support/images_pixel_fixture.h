#pragma once
// Pictures for image processing tests: decoding and encoding JPEG (libjpeg-turbo), writing PNG, BMP
// and TGA (stb_image_write), comparing pixels and reading a JPEG's header segments.
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // 3 bytes a pixel, top row first

    static Pixels filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
    const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
    std::uint8_t* at(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Decodes the pixels as stored (no EXIF orientation applied); throws on a bad JPEG.
Pixels decodeJpeg(const std::string& jpeg);
// Baseline JPEG without chroma subsampling.
std::string encodeJpeg(const Pixels& pixels, int quality = 100);
// `channels` is 1 to 4 (grey, grey + alpha, RGB, RGBA).
std::string encodePng(int width, int height, int channels, const std::vector<std::uint8_t>& data);
std::string encodeBmp(int width, int height, int channels, const std::vector<std::uint8_t>& data);
std::string encodeTga(int width, int height, int channels, const std::vector<std::uint8_t>& data);

// Mean absolute difference over all channels of two pictures of the same size (255 at most).
double meanAbsDifference(const Pixels& a, const Pixels& b);
// Nearest-neighbour shrink (output (x, y) from source (x * W / w, y * H / h)), and exact turns, written
// independently of the program's own code to serve as a reference.
Pixels referenceResize(const Pixels& source, int width, int height);
Pixels referenceRotateClockwise(const Pixels& source);
Pixels referenceMirror(const Pixels& source);
// Each `block` x `block` square averaged into one pixel (a partial block at the edge is dropped):
// compares pictures by their layout, blind to JPEG noise and one-pixel sampling shifts.
Pixels blockAverages(const Pixels& source, int block);

// The segments of a JPEG from its start up to its first scan: marker byte and payload (after the
// length field).
struct JpegSegment {
    std::uint8_t marker;
    std::string payload;
};
std::vector<JpegSegment> jpegHeaderSegments(const std::string& jpeg);

} // namespace orvane::test
