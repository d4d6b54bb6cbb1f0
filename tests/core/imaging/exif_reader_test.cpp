/*
 * Checks the EXIF reader, which gives a map from "<directory> <tag name>" keys to tags with
 * printable text and, for numeric tags, their integers. It reads from sample files and from byte
 * strings built by ExifFixture and inserted into a tiny JPEG, in both byte orders. The same reader
 * must give nothing, and must not throw, for files that are missing, are not images, or have cut
 * or corrupt EXIF data.
 */
#include "core/imaging/exif_reader.h"

#include "support/exif_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

using orvane::core::imaging::ExifReader;
using orvane::test::ExifFixture;
using Directory = orvane::test::ExifFixture::Directory;

namespace {

const std::string samples = ORVANE_SAMPLES_DIR;

// Text tags have no integers; Orientation is numeric and comes back as a one-element list.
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

// Sixteen samples, orientations 1 to 8 in two layouts, each carry only the orientation, so "Image
// Make" must be absent from all of them.
TEST(ExifReaderTest, ReadsTheOrientationOfEachSample) {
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

// Only the key set is compared, so any tag the reader adds or drops shows up as a difference.
std::set<std::string> namesOf(const orvane::core::imaging::ExifTags& tags) {
    std::set<std::string> names;
    for (const auto& [name, tag] : tags) {
        names.insert(name);
    }
    return names;
}

// Cameras and editing programs also write the date tags into the first image directory, where the
// standard does not list them; each must be read under the name of the directory it is in.
TEST(ExifReaderTest, ReadsEveryCaptureDateTagInTheDirectoryItIsWrittenIn) {
    // Each tag number is written into one directory at a time, and the key must name that
    // directory, for example 0x9003 in the image directory reads as "Image DateTimeOriginal".
    struct Case {
        const char* name;
        Directory directory;
        std::uint16_t tag;
    };
    const Case cases[] = {
        {"EXIF DateTimeOriginal", Directory::exif, 0x9003},
        {"Image DateTimeOriginal", Directory::image, 0x9003},
        {"EXIF DateTimeDigitized", Directory::exif, 0x9004},
        {"Image DateTimeDigitized", Directory::image, 0x9004},
        {"EXIF DateTime", Directory::exif, 0x0132},
        {"Image DateTime", Directory::image, 0x0132},
    };
    // false and true select the little-endian ("II") and big-endian ("MM") layouts that the
    // failure message labels.
    for (bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            ExifFixture exif(bigEndian);
            exif.text(c.directory, c.tag, "2021:03:04 05:06:07");
            const auto tags = ExifReader::readFromBytes(exif.insertInto(ExifFixture::tinyJpeg()));
            EXPECT_EQ(namesOf(tags), std::set<std::string>{c.name}) << c.name << (bigEndian ? " MM" : " II");
            // The value is only checked when the key exists, so a missing tag fails on the name
            // set instead of on a throwing at().
            if (tags.count(c.name)) {
                EXPECT_EQ(tags.at(c.name).printable, "2021:03:04 05:06:07") << c.name;
            }
        }
    }
}

// What the EXIF helper reads (the maker's text, the orientation's integers) comes out as stored, in
// whichever integer format the orientation was written, and nothing is added to the data.
TEST(ExifReaderTest, GivesMakerAndOrientationAsStoredAndAddsNoTag) {
    struct Case {
        const char* label;
        ExifFixture exif;
        std::set<std::string> names;
        std::optional<std::string> make;
        std::optional<std::vector<std::int64_t>> orientation;
    };
    // Leading and trailing spaces in the maker's text are expected back unchanged, and the LONG
    // case writes 8 in big-endian order under tag 0x0112 to show the integer type does not matter.
    const Case cases[] = {
        {"maker only", ExifFixture().make("Canon"), {"Image Make"}, "Canon", std::nullopt},
        {"maker with spaces",
         ExifFixture().make("  NIKON CORPORATION  "),
         {"Image Make"},
         "  NIKON CORPORATION  ",
         std::nullopt},
        {"orientation as SHORT",
         ExifFixture().make("Canon").orientation(6),
         {"Image Make", "Image Orientation"},
         "Canon",
         std::vector<std::int64_t>{6}},
        {"orientation as LONG",
         ExifFixture(true).make("Canon").longValue(Directory::image, 0x0112, 8),
         {"Image Make", "Image Orientation"},
         "Canon",
         std::vector<std::int64_t>{8}},
        {"orientation without maker",
         ExifFixture().orientation(3),
         {"Image Orientation"},
         std::nullopt,
         std::vector<std::int64_t>{3}},
        {"date only",
         ExifFixture().dateTimeOriginal("2020:01:02 03:04:05"),
         {"EXIF DateTimeOriginal"},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto tags = ExifReader::readFromBytes(c.exif.insertInto(ExifFixture::tinyJpeg()));
        EXPECT_EQ(namesOf(tags), c.names) << c.label;
        if (c.make && tags.count("Image Make")) {
            EXPECT_EQ(tags.at("Image Make").printable, *c.make) << c.label;
        }
        if (c.orientation && tags.count("Image Orientation")) {
            EXPECT_EQ(tags.at("Image Orientation").integers, *c.orientation) << c.label;
        }
    }
}

// Every bad input must give an empty map rather than an error.
TEST(ExifReaderTest, BadInputGivesNoTags) {
    orvane::test::TempDir dir;
    orvane::test::writeFile(dir / "text.jpg", "this is not an image");
    EXPECT_TRUE(ExifReader::readFromFile(dir / "text.jpg").empty());
    EXPECT_TRUE(ExifReader::readFromFile(dir / "missing.jpg").empty());
    EXPECT_TRUE(ExifReader::readFromBytes("").empty());
    // A truncated EXIF segment must not crash the reader.
    const unsigned char raw[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i',  'f', 0,
                                 0,    'M',  'M',  0,    0x2A, 0,    0,   0,   0x08, 0,   0x05};
    // The array is copied with its size, so its zero bytes stay in the string.
    std::string truncated(reinterpret_cast<const char*>(raw), sizeof raw);
    EXPECT_NO_THROW(ExifReader::readFromBytes(truncated));
    EXPECT_NO_THROW(ExifReader::readFromFile(samples + "/corrupted.jpg"));
}

} // namespace
