/*
 * Builds, encodes, decodes and compares RGB pictures for image tests. JPEG work goes through the
 * TurboJPEG API, and PNG, BMP and TGA files are written by stb_image_write into a growing string.
 * The reference transforms and blockAverages read and write pixels only through Pixels::at, so
 * they agree with the row-major, three-bytes-a-pixel layout that filled and decodeJpeg create.
 * jpegHeaderSegments walks the marker structure without decoding anything, so tests can inspect
 * what an encoder put in the header.
 */
#include "support/images_pixel_fixture.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <stdexcept>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace orvane::test {

namespace {

// The stb write callback: stb may call it several times per file, and each call appends the next
// piece to the std::string passed as the context.
void appendTo(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

// The product is taken in std::size_t so that large sizes do not overflow int. For example, 4 x 2
// with 3 channels needs exactly 24 bytes.
void checkSize(int width, int height, int channels, const std::vector<std::uint8_t>& data) {
    if (data.size() != static_cast<std::size_t>(width) * height * channels) {
        throw std::invalid_argument("pixel data does not match the size");
    }
}

} // namespace

Pixels Pixels::filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Pixels p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
        p.rgb[i] = r;
        p.rgb[i + 1] = g;
        p.rgb[i + 2] = b;
    }
    return p;
}

Pixels decodeJpeg(const std::string& jpeg) {
    // The header is read first because the output buffer can only be sized once the width and
    // height are known.
    tjhandle handle = tjInitDecompress();
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, jpeg.size(), &width, &height, &subsampling, &colorspace) != 0) {
        tjDestroy(handle);
        throw std::runtime_error("not a JPEG");
    }
    Pixels out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    const int result =
        tjDecompress2(handle, data, jpeg.size(), out.rgb.data(), width, 0, height, TJPF_RGB, 0);
    // The handle is destroyed before the result is checked, so the success path and the error path
    // both free it.
    tjDestroy(handle);
    if (result != 0) {
        throw std::runtime_error("cannot decode the JPEG");
    }
    return out;
}

std::string encodeJpeg(const Pixels& pixels, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle, pixels.rgb.data(), pixels.width, 0, pixels.height, TJPF_RGB, &out,
                                   &size, TJSAMP_444, quality, 0);
    tjDestroy(handle);
    if (result != 0) {
        // The output buffer is freed on failure as well as on success.
        tjFree(out);
        throw std::runtime_error("cannot encode the JPEG");
    }
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return jpeg;
}

std::string encodePng(int width, int height, int channels, const std::vector<std::uint8_t>& data) {
    checkSize(width, height, channels, data);
    std::string out;
    if (!stbi_write_png_to_func(appendTo, &out, width, height, channels, data.data(), width * channels)) {
        throw std::runtime_error("cannot write the PNG");
    }
    return out;
}

std::string encodeBmp(int width, int height, int channels, const std::vector<std::uint8_t>& data) {
    checkSize(width, height, channels, data);
    std::string out;
    if (!stbi_write_bmp_to_func(appendTo, &out, width, height, channels, data.data())) {
        throw std::runtime_error("cannot write the BMP");
    }
    return out;
}

std::string encodeTga(int width, int height, int channels, const std::vector<std::uint8_t>& data) {
    checkSize(width, height, channels, data);
    std::string out;
    if (!stbi_write_tga_to_func(appendTo, &out, width, height, channels, data.data())) {
        throw std::runtime_error("cannot write the TGA");
    }
    return out;
}

double meanAbsDifference(const Pixels& a, const Pixels& b) {
    // An empty picture is rejected here, because otherwise the division below would be by zero.
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) {
        throw std::invalid_argument("pictures of different sizes");
    }
    double total = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        total += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
    }
    return total / static_cast<double>(a.rgb.size());
}

Pixels referenceResize(const Pixels& source, int width, int height) {
    Pixels out = Pixels::filled(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The source coordinate is floored. The product is done in long long so x * W cannot
            // overflow int. For example, shrinking width 10 to 4 samples source columns 0, 2, 5
            // and 7.
            const int sx = static_cast<int>(static_cast<long long>(x) * source.width / width);
            const int sy = static_cast<int>(static_cast<long long>(y) * source.height / height);
            for (int c = 0; c < 3; ++c) {
                out.at(x, y)[c] = source.at(sx, sy)[c];
            }
        }
    }
    return out;
}

Pixels referenceRotateClockwise(const Pixels& source) {
    // The source's left column becomes the top row, read from the bottom up.
    Pixels out = Pixels::filled(source.height, source.width, 0, 0, 0);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The output is source.height wide. Source (x, y) lands at (H - 1 - y, x). For
                // example, in a 3-wide, 2-high source, (0, 1) goes to (0, 0).
                out.at(source.height - 1 - y, x)[c] = source.at(x, y)[c];
            }
        }
    }
    return out;
}

Pixels referenceMirror(const Pixels& source) {
    // The output starts as a copy only to get the right size and buffer, since every pixel is then
    // overwritten.
    Pixels out = source;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                out.at(source.width - 1 - x, y)[c] = source.at(x, y)[c];
            }
        }
    }
    return out;
}

Pixels blockAverages(const Pixels& source, int block) {
    // Integer division drops partial blocks. For example, 10 x 10 with block 4 gives 2 x 2, and
    // rows and columns 8 and 9 are ignored. The average is truncated, not rounded.
    Pixels out = Pixels::filled(source.width / block, source.height / block, 0, 0, 0);
    for (int by = 0; by < out.height; ++by) {
        for (int bx = 0; bx < out.width; ++bx) {
            for (int c = 0; c < 3; ++c) {
                int total = 0;
                for (int y = by * block; y < (by + 1) * block; ++y) {
                    for (int x = bx * block; x < (bx + 1) * block; ++x) {
                        total += source.at(x, y)[c];
                    }
                }
                out.at(bx, by)[c] = static_cast<std::uint8_t>(total / (block * block));
            }
        }
    }
    return out;
}

std::vector<JpegSegment> jpegHeaderSegments(const std::string& jpeg) {
    std::vector<JpegSegment> segments;
    // A JPEG must begin with the start-of-image marker FF D8, which has no length field.
    if (jpeg.size() < 2 || static_cast<std::uint8_t>(jpeg[0]) != 0xFF ||
        static_cast<std::uint8_t>(jpeg[1]) != 0xD8) {
        throw std::runtime_error("no JPEG start marker");
    }
    std::size_t pos = 2;
    // If fewer than four bytes remain, the loop ends quietly and returns what it has gathered.
    while (pos + 4 <= jpeg.size()) {
        if (static_cast<std::uint8_t>(jpeg[pos]) != 0xFF) {
            throw std::runtime_error("segment does not start with a marker");
        }
        const auto marker = static_cast<std::uint8_t>(jpeg[pos + 1]);
        // The length is big-endian and counts its own two bytes. For example, 00 10 means 16, so
        // the payload is 14 bytes and the next segment starts 18 bytes further on.
        const std::size_t length = (static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[pos + 2])) << 8) |
                                   static_cast<std::uint8_t>(jpeg[pos + 3]);
        if (length < 2 || pos + 2 + length > jpeg.size()) {
            throw std::runtime_error("segment runs past the end");
        }
        segments.push_back({marker, jpeg.substr(pos + 4, length - 2)});
        // The scan header is the last segment kept, because entropy-coded data follows it and that
        // data has no segment structure.
        if (marker == 0xDA) {
            break;
        }
        pos += 2 + length;
    }
    return segments;
}

} // namespace orvane::test
