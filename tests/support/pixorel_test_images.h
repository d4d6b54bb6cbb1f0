#pragma once
// Pictures for the image plug-in's tests: JPEG and PNG files made from simple patterns, hand-built
// EXIF segments (camera maker and orientation), decoding of written JPEG files and pixel comparisons.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // rows of width * 3 bytes

    const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// The folder of the sample photographs: $ORVANE_SAMPLES_DIR when set (a checkout outside the usual
// layout), else the folder the build was configured with.
std::filesystem::path samplesDir();

// Four flat quarters: top left red, top right green, bottom left blue, bottom right white.
TestPicture quartersPicture(int width, int height);
// Alternating black and white pixels.
TestPicture checkerboardPicture(int width, int height);
// Mirrored left-right.
TestPicture mirrored(const TestPicture& picture);
// Mirrored top-bottom.
TestPicture flipped(const TestPicture& picture);

// JPEG file content of packed pixels in a TurboJPEG pixel format (TJPF_*), with a TurboJPEG
// subsampling (TJSAMP_*) and flags (TJFLAG_*, for instance progressive); throws when it cannot be made.
std::string compressJpeg(const std::uint8_t* pixels, int width, int height, int pixelFormat, int subsampling,
                         int quality, int flags = 0);
// JPEG file content of the picture (4:4:4 when quality >= 90, else 4:2:0).
std::string encodeJpeg(const TestPicture& picture, int quality = 95);
// The same stored another way: grey only, or as CMYK (Adobe's inverted form of the same colours).
enum class JpegKind { grey, cmyk };
std::string encodeJpegAs(const TestPicture& picture, JpegKind kind);
// PNG file content of the picture.
std::string encodePng(const TestPicture& picture);
// The JPEG with an EXIF segment (APP1) right after its start marker, holding in its first directory the
// given "Make" and "Orientation" (each left out when absent), little-endian like phones write it.
std::string withExif(const std::string& jpeg, std::optional<std::string> make,
                     std::optional<int> orientation);

// The decoded JPEG file; fails the calling test (throws) when it does not decode.
TestPicture decodeJpegFile(const std::filesystem::path& path);
// The bytes of the first quantisation table segment (DQT) of JPEG data: equal for two files exactly when
// they were encoded at the same quality by the same encoder.
std::string quantisationTables(const std::string& jpeg);

// Mean of the per-sample absolute differences of two pictures of the same size (0 to 255).
double meanAbsoluteDifference(const TestPicture& a, const TestPicture& b);
// The mean colour of the square of side `size` centred on (x, y).
Rgb meanColour(const TestPicture& picture, int x, int y, int size);
// Standard deviation of all samples.
double sampleDeviation(const TestPicture& picture);

} // namespace orvane::test
