/*
 * Checks ImageProcessingExifHelper::getRotationToApply, which reads the maker and orientation tags
 * of a file and returns a turn in degrees. Synthetic EXIF blocks, written in both byte orders into
 * a tiny JPEG, cover each maker and orientation case. Real camera samples and unreadable files
 * follow.
 */
#include "features/image_processing/infrastructure/exif/image_processing_exif_helper.h"

#include "support/exif_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

using orvane::image_processing::ImageProcessingExifHelper;
using orvane::test::ExifFixture;

namespace {

const std::string samples = ORVANE_SAMPLES_DIR;

// nullopt leaves the tag out altogether, unlike an empty maker string, which is written.
struct RotationCase {
    const char* name;
    std::optional<std::string> make;
    std::optional<int> orientation;
    int expected;
};

class ImageProcessingExifHelperTest : public ::testing::Test {
protected:
    // Rewrites the same file on each call, so each case reads only its own tags.
    int rotationOf(const ExifFixture& exif) {
        const auto path = dir / "photo.jpg";
        orvane::test::writeFile(path, exif.insertInto(ExifFixture::tinyJpeg()));
        return helper.getRotationToApply(path);
    }

    orvane::test::TempDir dir;
    ImageProcessingExifHelper helper;
};

TEST_F(ImageProcessingExifHelperTest, TurnsOnlyCanonAndNikonByTheirOrientation) {
    // Only two makers, matched anywhere in the text regardless of case, ask for a turn, and only
    // for orientations 3, 6 and 8: 6 gives 270, 8 gives 90 and 3 gives 180; the mirrored values 2,
    // 4, 5 and 7, the value 9, the value 0 and a missing tag all give 0.
    const RotationCase cases[] = {
        {"Canon 6", "Canon", 6, 270},
        {"Canon 8", "Canon", 8, 90},
        {"Canon 3", "Canon", 3, 180},
        {"Canon 1", "Canon", 1, 0},
        {"Canon 0", "Canon", 0, 0},
        {"Nikon in capitals with spaces", "  NIKON CORPORATION  ", 6, 270},
        {"maker contains canon", "Made by canon inc.", 8, 90},
        {"Apple", "Apple", 6, 0},
        {"empty maker", "", 6, 0},
        {"no maker", std::nullopt, 6, 0},
        {"Canon without orientation", "Canon", std::nullopt, 0},
        {"Canon mirrored 2", "Canon", 2, 0},
        {"Canon mirrored 4", "Canon", 4, 0},
        {"Canon mirrored 5", "Canon", 5, 0},
        {"Canon mirrored 7", "Canon", 7, 0},
        {"Canon out of range 9", "Canon", 9, 0},
    };
    for (bool bigEndian : {false, true}) {
        for (const auto& c : cases) {
            ExifFixture exif(bigEndian);
            if (c.make) {
                exif.make(*c.make);
            }
            if (c.orientation) {
                exif.orientation(static_cast<std::uint16_t>(*c.orientation));
            }
            EXPECT_EQ(rotationOf(exif), c.expected) << c.name << (bigEndian ? " (big-endian)" : "");
        }
    }
}

// An orientation stored as a ratio rather than an integer gives no turn, even when the ratio is 6
// over 1.
TEST_F(ImageProcessingExifHelperTest, NonIntegerOrientationAnswersZero) {
    EXPECT_EQ(rotationOf(ExifFixture().make("Canon").orientationAsRatio(6, 1)), 0);
}

// The data is read as stored: an orientation written as LONG (against the standard's SHORT) still counts.
TEST_F(ImageProcessingExifHelperTest, OrientationWrittenAsLongCounts) {
    using Directory = ExifFixture::Directory;
    // 0x0112 is the orientation tag of the image directory, written here as LONG in each byte
    // order.
    EXPECT_EQ(rotationOf(ExifFixture().make("Canon").longValue(Directory::image, 0x0112, 6)), 270);
    EXPECT_EQ(rotationOf(ExifFixture(true).make("NIKON").longValue(Directory::image, 0x0112, 8)), 90);
}

TEST_F(ImageProcessingExifHelperTest, ReadsRealCameraFiles) {
    // This sample's orientation is 6, which gives 270, as it does for the synthetic files.
    EXPECT_EQ(helper.getRotationToApply(samples + "/canon_hdr_NO.jpg"), 270);
    EXPECT_EQ(helper.getRotationToApply(samples + "/Canon_40D.jpg"), 0);
    EXPECT_EQ(helper.getRotationToApply(samples + "/Nikon_D70.jpg"), 0);
    // No maker tag: the orientation alone never asks for a turn.
    EXPECT_EQ(helper.getRotationToApply(samples + "/orientation/landscape_6.jpg"), 0);
    EXPECT_EQ(helper.getRotationToApply(samples + "/orientation/portrait_8.jpg"), 0);
}

// Every unreadable source, including a directory path, answers 0 instead of throwing.
TEST_F(ImageProcessingExifHelperTest, UnreadableFilesAnswerZero) {
    orvane::test::writeFile(dir / "notes.jpg", "this is not an image");
    EXPECT_EQ(helper.getRotationToApply(dir / "notes.jpg"), 0);
    EXPECT_EQ(helper.getRotationToApply(dir / "missing.jpg"), 0);
    EXPECT_EQ(helper.getRotationToApply(dir.path()), 0);
    EXPECT_EQ(helper.getRotationToApply(samples + "/corrupted.jpg"), 0);
}

} // namespace
