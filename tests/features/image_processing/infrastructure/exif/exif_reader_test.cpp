/*
 * Checks that ExifReader gives a map keyed by directory and tag name, such as "Image Make" or
 * "EXIF DateTimeOriginal". Each entry holds printable text, and integers only for numeric tags.
 * The checks use sample camera files, and also confirm that bad or truncated input gives an empty
 * map, or at least no exception.
 */
#include "features/image_processing/infrastructure/exif/exif_reader.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using orvane::image_processing::ExifReader;

namespace {

// Sample folder path set by the build.
const std::string samples = ORVANE_SAMPLES_DIR;

TEST(ExifReaderTest, NamesTagsByDirectoryAndGivesTextAndIntegers) {
    auto tags = ExifReader::readFromFile(samples + "/Canon_40D.jpg");
    ASSERT_TRUE(tags.count("Image Make"));
    EXPECT_EQ(tags.at("Image Make").printable, "Canon");
    EXPECT_FALSE(tags.at("Image Make").integers.has_value());
    ASSERT_TRUE(tags.count("Image Orientation"));
    EXPECT_EQ(tags.at("Image Orientation").integers, std::vector<std::int64_t>{1});
    ASSERT_TRUE(tags.count("EXIF DateTimeOriginal"));
    EXPECT_EQ(tags.at("EXIF DateTimeOriginal").printable, "2008:05:30 15:56:01");
}

TEST(ExifReaderTest, ReadsTheOrientationOfEachSample) {
    // Samples named after their orientation value, 1 to 8, in both shapes; they carry no maker
    // tag.
    for (int value = 1; value <= 8; ++value) {
        for (const char* kind : {"landscape", "portrait"}) {
            auto path = samples + "/orientation/" + kind + "_" + std::to_string(value) + ".jpg";
            auto tags = ExifReader::readFromFile(path);
            ASSERT_TRUE(tags.count("Image Orientation")) << path;
            EXPECT_EQ(tags.at("Image Orientation").integers, std::vector<std::int64_t>{value}) << path;
            EXPECT_FALSE(tags.count("Image Make")) << path;
        }
    }
    auto hdr = ExifReader::readFromFile(samples + "/canon_hdr_NO.jpg");
    EXPECT_EQ(hdr.at("Image Orientation").integers, std::vector<std::int64_t>{6});
    EXPECT_EQ(ExifReader::readFromFile(samples + "/Nikon_D70.jpg").at("Image Make").printable,
              "NIKON CORPORATION");
}

// Unreadable text, a missing file and empty bytes all give an empty map rather than an error.
TEST(ExifReaderTest, BadInputGivesNoTags) {
    orvane::test::TempDir dir;
    orvane::test::writeFile(dir / "text.jpg", "this is not an image");
    EXPECT_TRUE(ExifReader::readFromFile(dir / "text.jpg").empty());
    EXPECT_TRUE(ExifReader::readFromFile(dir / "missing.jpg").empty());
    EXPECT_TRUE(ExifReader::readFromBytes("").empty());
    // A truncated EXIF segment must not crash the reader.
    const unsigned char raw[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i',  'f', 0,
                                 0,    'M',  'M',  0,    0x2A, 0,    0,   0,   0x08, 0,   0x05};
    // The pointer and length constructor keeps the embedded zero bytes, where a C string
    // constructor would stop at the first one.
    std::string truncated(reinterpret_cast<const char*>(raw), sizeof raw);
    EXPECT_NO_THROW(ExifReader::readFromBytes(truncated));
    EXPECT_NO_THROW(ExifReader::readFromFile(samples + "/corrupted.jpg"));
}

} // namespace
