#include "features/image_processing/infrastructure/software_resizer/jpeg_codec.h"

#include "core/async/memory_budget.h"
#include "core/imaging/decode_limits.h"
#include "core/imaging/exif_reader.h"
#include "support/exif_fixture.h"
#include "support/images_pixel_fixture.h"
#include "support/oversized_images.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <stdexcept>

using orvane::core::imaging::ExifReader;
using orvane::image_processing::JpegCodec;
using orvane::image_processing::RasterImage;
using orvane::test::ExifFixture;
using orvane::test::Pixels;

namespace {

using orvane::core::MemoryBudget;
using orvane::core::imaging::ImageTooLargeError;

MemoryBudget& testBudget() {
    static MemoryBudget budget(std::size_t{64} << 20);
    return budget;
}

RasterImage decoded(const std::string& jpeg) {
    return JpegCodec::decode(jpeg, testBudget()).image;
}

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
orvane::core::imaging::ExifTags tagsOf(const std::string& tiff) {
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
        RasterImage image = decoded(jpeg);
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
    RasterImage plain = decoded(halfRedHalfBlue());
    EXPECT_EQ(plain.width, 16);
    EXPECT_TRUE(plain.exif.empty());
    EXPECT_TRUE(isRed(plain, 2, 4));

    RasterImage tagged = decoded(ExifFixture().make("Acme").insertInto(halfRedHalfBlue()));
    EXPECT_EQ(tagged.width, 16);
    EXPECT_TRUE(isRed(tagged, 2, 4));
    EXPECT_TRUE(tagsOf(tagged.exif).count("Image Make"));
}

TEST(JpegCodecTest, EncodesBaselineFullChromaWithJfifThenExif) {
    RasterImage image = decoded(ExifFixture().make("Acme").orientation(3).insertInto(halfRedHalfBlue()));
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
    RasterImage image = decoded(jpeg);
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
    EXPECT_THROW(decoded(good.substr(0, good.size() - 40)), std::runtime_error);

    // A second frame header in the same file.
    auto sof = good.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    const std::size_t sofLength =
        (static_cast<std::uint8_t>(good[sof + 2]) << 8) | static_cast<std::uint8_t>(good[sof + 3]);
    std::string twoFrames = good;
    twoFrames.insert(sof, good.substr(sof, sofLength + 2));
    EXPECT_THROW(decoded(twoFrames), std::runtime_error);
}

// Up to the limits the picture is decoded whole; above them at the largest DCT scale within them, and
// only a picture that even 1/8 cannot bring within them is refused, before any memory is taken.
TEST(JpegCodecTest, ScalesDownWhatPassesTheLimitsAndRefusesWhatCannotFit) {
    const std::string good = halfRedHalfBlue(); // 16 x 8
    struct Case {
        const char* label;
        std::uint64_t maxPixels;
        int width; // 0: refused
        int height;
    };
    const Case cases[] = {
        {"exactly at the limit", 16 * 8, 16, 8},
        {"one pixel over: 7/8", 16 * 8 - 1, 14, 7},
        {"up to 64 pixels: 5/8", 64, 10, 5},
        {"only 1/8 fits", 2, 2, 1},
        {"not even 1/8", 1, 0, 0},
    };
    for (const Case& c : cases) {
        MemoryBudget budget(std::size_t{64} << 20);
        if (c.width == 0) {
            EXPECT_THROW(JpegCodec::decode(good, budget, c.maxPixels), ImageTooLargeError) << c.label;
        } else {
            const auto result = JpegCodec::decode(good, budget, c.maxPixels);
            EXPECT_EQ(result.image.width, c.width) << c.label;
            EXPECT_EQ(result.image.height, c.height) << c.label;
            EXPECT_LT(budget.available(), budget.capacity()) << c.label << ": the decode holds its memory";
        }
        EXPECT_EQ(budget.available(), budget.capacity()) << c.label << ": given back";
    }
}

TEST(JpegCodecTest, DecodesAPhotographAboveThePixelLimitAtAReducedScale) {
    // 20000 x 16000 is 320 megapixels, above the limit; with 64 MiB to spend it is decoded at 1/8.
    MemoryBudget budget(std::size_t{64} << 20);
    const auto result = JpegCodec::decode(orvane::test::flatGreyJpeg(20000, 16000), budget);
    EXPECT_EQ(result.image.width, 2500);
    EXPECT_EQ(result.image.height, 2000);
    EXPECT_NEAR(result.image.pixel(1250, 1000)[0], 128, 2);
    EXPECT_LE(result.memory.bytes(), budget.capacity());
}

// A progressive file keeps every coefficient of the whole picture while decoding, at any scale: one
// declaring 16384 x 16384 pixels would take 1.5 GiB, so it is refused from its headers.
TEST(JpegCodecTest, RefusesAProgressiveJpegWhoseCoefficientsCannotFit) {
    MemoryBudget budget(std::size_t{512} << 20);
    EXPECT_THROW(JpegCodec::decode(orvane::test::progressiveJpegHeaders(16384, 16384), budget),
                 ImageTooLargeError);
    EXPECT_EQ(budget.available(), budget.capacity());
}

} // namespace
