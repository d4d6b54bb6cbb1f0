#include "features/image_processing/infrastructure/software_resizer/jpeg_codec.h"

#include "features/image_processing/infrastructure/exif/exif_reader.h"
#include "support/exif_fixture.h"
#include "support/images_pixel_fixture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <stdexcept>

using orvane::image_processing::ExifReader;
using orvane::image_processing::JpegCodec;
using orvane::image_processing::RasterImage;
using orvane::test::ExifFixture;
using orvane::test::Pixels;

namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 28;

// 16 x 8: left half red, right half blue, so a turn or a mirror shows.
std::string halfRedHalfBlue() {
    Pixels p = Pixels::filled(16, 8, 0, 0, 255);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            p.at(x, y)[0] = 255;
            p.at(x, y)[2] = 0;
        }
    }
    return orvane::test::encodeJpeg(p);
}

// The tags of kept EXIF data, read the way the program reads a file: from an APP1 segment of a JPEG.
orvane::image_processing::ExifTags tagsOf(const std::string& tiff) {
    const std::size_t length = tiff.size() + 8;
    return ExifReader::readFromBytes(std::string("\xFF\xD8\xFF\xE1") + static_cast<char>(length >> 8) +
                                     static_cast<char>(length & 0xFF) + std::string("Exif\0\0", 6) + tiff);
}

bool isRed(const RasterImage& image, int x, int y) {
    const auto* p = image.pixel(x, y);
    return p[0] > 200 && p[2] < 60;
}

TEST(JpegCodecTest, StandsThePictureUpAndDropsOnlyTheOrientationTag) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string jpeg = ExifFixture(bigEndian)
                                     .make("Acme")
                                     .orientation(6)
                                     .text(ExifFixture::Directory::image, 0x0131, "Editor 1.0")
                                     .dateTimeOriginal("2024:01:02 03:04:05")
                                     .insertInto(halfRedHalfBlue());
        RasterImage image = JpegCodec::decode(jpeg, kLimit);
        // Orientation 6 turns the picture a quarter clockwise: the red left half becomes the top.
        ASSERT_EQ(image.width, 8);
        ASSERT_EQ(image.height, 16);
        EXPECT_TRUE(isRed(image, 4, 2));
        EXPECT_FALSE(isRed(image, 4, 13));

        auto tags = tagsOf(image.exif);
        EXPECT_FALSE(tags.count("Image Orientation"));
        ASSERT_TRUE(tags.count("Image Make"));
        EXPECT_EQ(tags.at("Image Make").printable, "Acme");
        ASSERT_TRUE(tags.count("Image Software"));
        EXPECT_EQ(tags.at("Image Software").printable, "Editor 1.0");
        // The EXIF sub-directory is still reachable through its offset.
        ASSERT_TRUE(tags.count("EXIF DateTimeOriginal"));
        EXPECT_EQ(tags.at("EXIF DateTimeOriginal").printable, "2024:01:02 03:04:05");
    }
}

TEST(JpegCodecTest, KeepsPicturesWithoutOrientationAsStored) {
    RasterImage plain = JpegCodec::decode(halfRedHalfBlue(), kLimit);
    EXPECT_EQ(plain.width, 16);
    EXPECT_TRUE(plain.exif.empty());
    EXPECT_TRUE(isRed(plain, 2, 4));

    RasterImage tagged = JpegCodec::decode(ExifFixture().make("Acme").insertInto(halfRedHalfBlue()), kLimit);
    EXPECT_EQ(tagged.width, 16);
    EXPECT_TRUE(isRed(tagged, 2, 4));
    EXPECT_TRUE(tagsOf(tagged.exif).count("Image Make"));
}

TEST(JpegCodecTest, EncodesBaselineFullChromaWithJfifThenExif) {
    RasterImage image =
        JpegCodec::decode(ExifFixture().make("Acme").orientation(3).insertInto(halfRedHalfBlue()), kLimit);
    const std::string out = JpegCodec::encode(image, 90);
    auto segments = orvane::test::jpegHeaderSegments(out);
    ASSERT_GE(segments.size(), 3u);
    EXPECT_EQ(segments[0].marker, 0xE0);
    EXPECT_EQ(segments[1].marker, 0xE1);
    EXPECT_EQ(segments[1].payload.substr(0, 6), std::string("Exif\0\0", 6));
    auto tags = ExifReader::readFromBytes(out);
    EXPECT_TRUE(tags.count("Image Make"));
    EXPECT_FALSE(tags.count("Image Orientation"));

    // Without EXIF data there is no APP1 segment at all.
    image.exif.clear();
    for (const auto& segment : orvane::test::jpegHeaderSegments(JpegCodec::encode(image, 90))) {
        EXPECT_NE(segment.marker, 0xE1);
    }
}

TEST(JpegCodecTest, ConvertsAdobeCmykToRgb) {
    // Adobe CMYK stores inverted inks (255 = no ink): white, cyan (full cyan ink), then black.
    const unsigned char cmyk[] = {255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 0};
    tjhandle handle = tjInitCompress();
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle, cmyk, 3, 0, 1, TJPF_CMYK, &raw, &size, TJSAMP_444, 100, 0), 0);
    tjDestroy(handle);
    const std::string jpeg(reinterpret_cast<const char*>(raw), size);
    tjFree(raw);
    RasterImage image = JpegCodec::decode(jpeg, kLimit);
    ASSERT_EQ(image.width, 3);
    const int expected[3][3] = {{255, 255, 255}, {0, 255, 255}, {0, 0, 0}};
    for (int x = 0; x < 3; ++x) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(image.pixel(x, 0)[c], expected[x][c], 6) << x << "," << c;
        }
    }
}

TEST(JpegCodecTest, RefusesDamagedMultiFrameAndOversizedJpegs) {
    const std::string good = halfRedHalfBlue();
    // Cut in the middle of the compressed data: the decoder only warns, which is not good enough.
    EXPECT_THROW(JpegCodec::decode(good.substr(0, good.size() - 40), kLimit), std::runtime_error);

    // A second frame header in the same file.
    auto sof = good.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    const std::size_t sofLength =
        (static_cast<std::uint8_t>(good[sof + 2]) << 8) | static_cast<std::uint8_t>(good[sof + 3]);
    std::string twoFrames = good;
    twoFrames.insert(sof, good.substr(sof, sofLength + 2));
    EXPECT_THROW(JpegCodec::decode(twoFrames, kLimit), std::runtime_error);

    // A header that declares a picture above the limit is refused before any pixel memory is taken.
    EXPECT_THROW(JpegCodec::decode(good, 16 * 8 - 1), std::runtime_error);
    EXPECT_NO_THROW(JpegCodec::decode(good, 16 * 8));
}

} // namespace
