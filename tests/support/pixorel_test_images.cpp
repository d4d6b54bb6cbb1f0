/*
 * Makes pictures and files for image tests and measures their results. Synthetic RGB TestPictures
 * with known layouts and their mirrored or flipped copies can be encoded as JPEG through TurboJPEG
 * or as PNG through stb_image_write. A JPEG can then have an EXIF segment spliced in by withExif.
 * The decoding and statistics helpers turn the written files back into numbers that tests can
 * compare. The local put16 and put32 here are little-endian, matching the "II" byte order that
 * withExif declares.
 */
#include "support/pixorel_test_images.h"

#include "support/temp_dir.h"

#include "core/imaging/turbo_jpeg_handle.h"

#include <turbojpeg.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace orvane::test {

namespace {

void put16(std::string& out, int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<int>(v & 0xFFFF));
    put16(out, static_cast<int>(v >> 16));
}

} // namespace

std::filesystem::path samplesDir() {
    // A non-empty environment variable overrides the folder fixed at build time. An empty variable
    // is ignored.
    if (const char* dir = std::getenv("ORVANE_SAMPLES_DIR"); dir && *dir) {
        return dir;
    }
    return ORVANE_SAMPLES_DIR;
}

TestPicture quartersPicture(int width, int height) {
    TestPicture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The right half and bottom half begin at the floor of half the size. For example, at
            // width 5 columns 2 to 4 count as right, so the right half gets the extra column.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            // The quarters are red at top-left, green at top-right, blue at bottom-left and white
            // at bottom-right.
            Rgb c = !bottom ? (right ? Rgb{0, 255, 0} : Rgb{255, 0, 0})
                            : (right ? Rgb{255, 255, 255} : Rgb{0, 0, 255});
            auto* px = &p.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            px[0] = static_cast<std::uint8_t>(c.r);
            px[1] = static_cast<std::uint8_t>(c.g);
            px[2] = static_cast<std::uint8_t>(c.b);
        }
    }
    return p;
}

TestPicture checkerboardPicture(int width, int height) {
    TestPicture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The pixel at (0, 0) is black, and every neighbour of a pixel has the opposite value.
            const std::uint8_t v = ((x + y) % 2) ? 255 : 0;
            auto* px = &p.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            px[0] = px[1] = px[2] = v;
        }
    }
    return p;
}

TestPicture mirrored(const TestPicture& picture) {
    TestPicture out = picture;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // Each output pixel takes the source pixel at the same distance from the opposite
            // side, which gives a left-right mirror.
            const auto* src = picture.at(picture.width - 1 - x, y);
            auto* dst = &out.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
    return out;
}

TestPicture flipped(const TestPicture& picture) {
    TestPicture out = picture;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) {
        // Whole rows are copied in reverse order, which gives an upside-down flip with each row
        // left as it is.
        std::copy_n(&picture.rgb[static_cast<std::size_t>(picture.height - 1 - y) * stride], stride,
                    &out.rgb[static_cast<std::size_t>(y) * stride]);
    }
    return out;
}

std::string compressJpeg(const std::uint8_t* pixels, int width, int height, int pixelFormat, int subsampling,
                         int quality, int flags) {
    core::imaging::TurboJpegHandle handle(tjInitCompress());
    unsigned char* output = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle.get(), pixels, width, 0, height, pixelFormat, &output, &size,
                                   subsampling, quality, flags);
    const core::imaging::TurboJpegBuffer buffer(output);
    if (status != 0) {
        throw std::runtime_error("test JPEG could not be encoded");
    }
    return std::string(reinterpret_cast<const char*>(buffer.get()), size);
}

std::string encodeJpeg(const TestPicture& picture, int quality) {
    // Qualities of 90 and above keep full chroma resolution (4:4:4), and lower qualities use
    // 4:2:0.
    return compressJpeg(picture.rgb.data(), picture.width, picture.height, TJPF_RGB,
                        quality >= 90 ? TJSAMP_444 : TJSAMP_420, quality);
}

std::string encodeJpegAs(const TestPicture& picture, JpegKind kind) {
    std::vector<std::uint8_t> pixels = picture.rgb;
    int format = TJPF_RGB;
    // Any kind other than cmyk ends up as a greyscale JPEG made from the RGB pixels.
    int subsampling = TJSAMP_GRAY;
    if (kind == JpegKind::cmyk) {
        // Inverted CMYK with K at full: libjpeg-turbo hands these values back, and C * K / 255 is red again.
        pixels.clear();
        for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
            pixels.insert(pixels.end(), {picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2], 255});
        }
        format = TJPF_CMYK;
        subsampling = TJSAMP_444;
    }
    return compressJpeg(pixels.data(), picture.width, picture.height, format, subsampling, 95);
}

std::string encodePng(const TestPicture& picture) {
    std::string out;
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &out, picture.width, picture.height, 3, picture.rgb.data(),
                                picture.width * 3)) {
        throw std::runtime_error("test PNG could not be encoded");
    }
    return out;
}

std::string withExif(const std::string& jpeg, std::optional<std::string> make,
                     std::optional<int> orientation) {
    // TIFF structure: header, then IFD0 at offset 8, then the maker text.
    const int entries = (make ? 1 : 0) + (orientation ? 1 : 0);
    const std::uint32_t ifdSize = 2 + 12 * entries + 4;
    // The make text is placed right after the IFD and its next-directory link. For example, with
    // two entries ifdSize is 2 + 24 + 4 = 30, so the text starts at offset 38.
    const std::uint32_t makeOffset = 8 + ifdSize;
    std::string tiff = "II";
    put16(tiff, 42);
    put32(tiff, 8);
    put16(tiff, entries);
    std::string makeText;
    if (make) {
        makeText = *make + '\0';
        put16(tiff, 0x010F); // Make
        put16(tiff, 2);      // ASCII
        put32(tiff, static_cast<std::uint32_t>(makeText.size()));
        // A value of four bytes or fewer is stored inside the entry itself. For example, "Foo"
        // plus its NUL fills the four bytes, and nothing is appended after the IFD.
        if (makeText.size() <= 4) {
            std::string inlineValue = makeText + std::string(4 - makeText.size(), '\0');
            tiff += inlineValue;
            makeText.clear();
        } else {
            put32(tiff, makeOffset);
        }
    }
    if (orientation) {
        put16(tiff, 0x0112); // Orientation
        put16(tiff, 3);      // SHORT
        put32(tiff, 1);
        // A SHORT value sits in the first two bytes of the four-byte value field, and the
        // remaining two are zero.
        put16(tiff, *orientation);
        put16(tiff, 0);
    }
    put32(tiff, 0); // no next directory
    tiff += makeText;

    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = body.size() + 2;
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>((length >> 8) & 0xFF);
    segment += static_cast<char>(length & 0xFF);
    segment += body;
    // The APP1 segment is inserted right after the first two bytes, which are taken to be the
    // start-of-image marker. Its length is big-endian and counts itself, as JPEG requires.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

TestPicture decodeJpegFile(const std::filesystem::path& path) {
    const std::string data = readFile(path);
    core::imaging::TurboJpegHandle handle(tjInitDecompress());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (tjDecompressHeader3(handle.get(), bytes, data.size(), &width, &height, &subsampling, &colorspace) !=
        0) {
        throw std::runtime_error("not a JPEG: " + path.string());
    }
    TestPicture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    if (tjDecompress2(handle.get(), bytes, data.size(), p.rgb.data(), width, 0, height, TJPF_RGB, 0) != 0) {
        throw std::runtime_error("JPEG does not decode: " + path.string());
    }
    return p;
}

std::string quantisationTables(const std::string& jpeg) {
    std::size_t pos = 2;
    // The walk stops at the first byte that is not a marker, at a start-of-scan, or when the data
    // runs out. In any of these cases the result is empty.
    while (pos + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[pos]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[pos + 1]);
        const std::size_t length =
            (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[pos + 2])) << 8) |
            static_cast<unsigned char>(jpeg[pos + 3]);
        if (marker == 0xDB) {
            // Only the first quantisation segment is returned, together with its marker and length
            // bytes.
            return jpeg.substr(pos, 2 + length);
        }
        if (marker == 0xDA) {
            break;
        }
        pos += 2 + length;
    }
    return {};
}

double meanAbsoluteDifference(const TestPicture& a, const TestPicture& b) {
    if (a.width != b.width || a.height != b.height) {
        throw std::runtime_error("pictures of different sizes");
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        sum += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
    }
    return sum / static_cast<double>(a.rgb.size());
}

Rgb meanColour(const TestPicture& picture, int x, int y, int size) {
    long long r = 0;
    long long g = 0;
    long long b = 0;
    long long n = 0;
    // The square of side size starts size / 2 before the centre, and pixels outside the picture
    // are skipped. For example, size 4 at x = 10 covers columns 8 to 11.
    for (int yy = y - size / 2; yy < y - size / 2 + size; ++yy) {
        for (int xx = x - size / 2; xx < x - size / 2 + size; ++xx) {
            if (xx < 0 || yy < 0 || xx >= picture.width || yy >= picture.height) {
                continue;
            }
            const auto* px = picture.at(xx, yy);
            r += px[0];
            g += px[1];
            b += px[2];
            ++n;
        }
    }
    if (n == 0) {
        // A square lying wholly outside the picture gives a value-initialised Rgb.
        return {};
    }
    return Rgb{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

double sampleDeviation(const TestPicture& picture) {
    double sum = 0;
    double squares = 0;
    for (auto v : picture.rgb) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const double n = static_cast<double>(picture.rgb.size());
    const double mean = sum / n;
    // This is the population standard deviation over every channel byte. Clamping at zero keeps
    // rounding error from passing a tiny negative value to sqrt.
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

} // namespace orvane::test
