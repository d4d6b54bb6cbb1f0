#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"

#include "core/async/image_workers.h"
#include "core/imaging/exif_reader.h"
#include "support/allocated_bytes.h"
#include "support/async_test_support.h"
#include "support/exif_fixture.h"
#include "support/images_pixel_fixture.h"
#include "support/oversized_images.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

using orvane::core::imaging::ExifReader;
using orvane::image_processing::SoftwareImageResizerRepository;
using orvane::test::Pixels;
namespace fs = std::filesystem;

namespace {

const std::string samples = ORVANE_SAMPLES_DIR;

class SoftwareImageResizerRepositoryTest : public ::testing::Test {
public:
    // Resizes `source` (or `bytes` when given) into a box and answers the written picture, or nothing.
    bool resize(const fs::path& output, const std::string& source, int box, int quality = 90,
                std::optional<std::string_view> bytes = std::nullopt) {
        return orvane::test::runAwaitable(
            io, resizer.resizeAndRotateToFile(output.string(), quality, bytes, source, box, box));
    }
    Pixels resized(const std::string& source, int box) {
        const auto output = dir / ("out_" + std::to_string(counter++) + ".jpg");
        if (!resize(output, source, box)) {
            throw std::runtime_error("resize failed for " + source);
        }
        return orvane::test::decodeJpeg(orvane::test::readFile(output));
    }
    std::string writeSource(const std::string& name, const std::string& content) {
        orvane::test::writeFile(dir / name, content);
        return (dir / name).string();
    }

    boost::asio::io_context io;
    orvane::core::ImageWorkers workers{2};
    SoftwareImageResizerRepository resizer{workers.asioExecutor(), workers.decodeBudget()};
    orvane::test::TempDir dir;
    int counter = 0;
};

// A picture with a smooth left-to-right and top-to-bottom gradient.
Pixels gradient(int width, int height) {
    Pixels p = Pixels::filled(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.at(x, y)[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            p.at(x, y)[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            p.at(x, y)[2] = 60;
        }
    }
    return p;
}

Pixels halfTurn(const Pixels& p) {
    return orvane::test::referenceRotateClockwise(orvane::test::referenceRotateClockwise(p));
}

// How far two pictures of one size are apart in layout: the mean difference of their 10 x 10 block
// averages, each channel taken relative to its picture's mean (the first orientation sample is
// brighter than the seven others).
double layoutDifference(const Pixels& a, const Pixels& b) {
    const Pixels blocksA = orvane::test::blockAverages(a, 10);
    const Pixels blocksB = orvane::test::blockAverages(b, 10);
    const std::size_t pixels = blocksA.rgb.size() / 3;
    double meanA[3] = {0, 0, 0};
    double meanB[3] = {0, 0, 0};
    for (std::size_t i = 0; i < pixels * 3; ++i) {
        meanA[i % 3] += blocksA.rgb[i] / static_cast<double>(pixels);
        meanB[i % 3] += blocksB.rgb[i] / static_cast<double>(pixels);
    }
    double total = 0;
    for (std::size_t i = 0; i < pixels * 3; ++i) {
        total += std::abs((blocksA.rgb[i] - meanA[i % 3]) - (blocksB.rgb[i] - meanB[i % 3]));
    }
    return total / static_cast<double>(pixels * 3);
}

TEST_F(SoftwareImageResizerRepositoryTest, EveryOrientationSampleComesOutUpright) {
    for (const char* kind : {"landscape", "portrait"}) {
        const bool landscape = std::string(kind) == "landscape";
        const Pixels reference = resized(samples + "/orientation/" + kind + "_1.jpg", 400);
        ASSERT_EQ(reference.width, landscape ? 400 : 300);
        ASSERT_EQ(reference.height, landscape ? 300 : 400);
        // The comparison tells a wrong turn or mirror from the right one.
        EXPECT_GT(layoutDifference(reference, halfTurn(reference)), 20.0) << kind;
        EXPECT_GT(layoutDifference(reference, orvane::test::referenceMirror(reference)), 20.0) << kind;
        for (int value = 2; value <= 8; ++value) {
            const std::string name = std::string(kind) + "_" + std::to_string(value) + ".jpg";
            const Pixels out = resized(samples + "/orientation/" + name, 400);
            ASSERT_EQ(out.width, reference.width) << name;
            ASSERT_EQ(out.height, reference.height) << name;
            EXPECT_LT(layoutDifference(out, reference), 8.0) << name;
        }
    }
}

TEST_F(SoftwareImageResizerRepositoryTest, CanonOrientationSixIsStoodUpThenTurnedOnceMoreClockwise) {
    // Stored 2048 x 1536 with orientation 6: decoded upright as 1536 x 2048, shrunk to 300 x 400, then
    // the Canon rule adds a quarter turn clockwise: 400 x 300, the stored picture upside down.
    const std::string source = samples + "/canon_hdr_NO.jpg";
    const Pixels thumbnail = resized(source, 400);
    ASSERT_EQ(thumbnail.width, 400);
    ASSERT_EQ(thumbnail.height, 300);
    const Pixels stored = orvane::test::decodeJpeg(orvane::test::readFile(source));
    ASSERT_EQ(stored.width, 2048);
    EXPECT_LT(layoutDifference(thumbnail, orvane::test::referenceResize(halfTurn(stored), 400, 300)), 6.0);
    // A counter-clockwise extra turn would have given the stored orientation at the same size.
    EXPECT_GT(layoutDifference(thumbnail, orvane::test::referenceResize(stored, 400, 300)), 20.0);

    const Pixels preview = resized(source, 1920);
    EXPECT_EQ(preview.width, 1920);
    EXPECT_EQ(preview.height, 1440);
}

struct SizeCase {
    int width, height, box, expectedWidth, expectedHeight;
};

// Checks each case with a generated photograph; cases of one source size share one file.
void checkSizes(SoftwareImageResizerRepositoryTest& test, std::initializer_list<SizeCase> cases);

TEST_F(SoftwareImageResizerRepositoryTest, ShrinksLargePhotographsIntoTheBox) {
    checkSizes(*this, {{4000, 3000, 400, 400, 300},
                       {4000, 3000, 1920, 1920, 1440},
                       {3000, 4000, 400, 300, 400},
                       {3000, 4000, 1920, 1440, 1920}});
}

TEST_F(SoftwareImageResizerRepositoryTest, ReadsRealCameraPhotographs) {
    // Canon and Nikon with orientation 1 (no turn), and a phone photograph with extra image segments.
    const std::tuple<const char*, int, int> cases[] = {
        {"Canon_40D.jpg", 100, 68}, {"Nikon_D70.jpg", 100, 66}, {"iphone_hdr_NO.jpg", 400, 300}};
    for (const auto& [name, width, height] : cases) {
        const Pixels out = resized(samples + "/" + name, 400);
        EXPECT_EQ(out.width, width) << name;
        EXPECT_EQ(out.height, height) << name;
    }
}

TEST_F(SoftwareImageResizerRepositoryTest, NeverEnlargesAndRoundsHalvesAwayFromZero) {
    checkSizes(*this, {{1000, 333, 400, 400, 133},
                       {300, 200, 400, 300, 200},
                       {300, 200, 1920, 300, 200},
                       {400, 400, 400, 400, 400},
                       // 5 x 0.5 = 2.5 rounds up to 3.
                       {800, 5, 400, 400, 3}});
}

void checkSizes(SoftwareImageResizerRepositoryTest& test, std::initializer_list<SizeCase> cases) {
    std::string source;
    std::pair<int, int> sourceSize;
    for (const auto& c : cases) {
        if (source.empty() || sourceSize != std::pair(c.width, c.height)) {
            // A plain picture: the size is what matters here, and it keeps the test quick.
            source = test.writeSource(
                "generated.jpg",
                orvane::test::encodeJpeg(Pixels::filled(c.width, c.height, 90, 140, 200), 80));
            sourceSize = {c.width, c.height};
        }
        const Pixels out = test.resized(source, c.box);
        EXPECT_EQ(out.width, c.expectedWidth) << c.width << "x" << c.height << " in " << c.box;
        EXPECT_EQ(out.height, c.expectedHeight) << c.width << "x" << c.height << " in " << c.box;
    }
}

TEST_F(SoftwareImageResizerRepositoryTest, SamplesTheNearestSourcePixelExactly) {
    // 6 x 4 with a colour of its own per column (red) and row (green), lossless PNG; into a 4 x 4 box
    // it becomes 4 x 3, from columns floor(x * 6 / 4) = 0, 1, 3, 4 and rows floor(y * 4 / 3) = 0, 1, 2.
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            rgb.insert(rgb.end(),
                       {static_cast<std::uint8_t>(x * 51), static_cast<std::uint8_t>(y * 85), 128});
        }
    }
    const auto output = dir / "nearest.jpg";
    const std::string png = orvane::test::encodePng(6, 4, 3, rgb);
    ASSERT_TRUE(resize(output, (dir / "absent.png").string(), 4, 100, png));
    const Pixels out = orvane::test::decodeJpeg(orvane::test::readFile(output));
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 3);
    const int columns[] = {0, 1, 3, 4};
    const int rows[] = {0, 1, 2};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR(out.at(x, y)[0], columns[x] * 51, 12) << x << "," << y;
            EXPECT_NEAR(out.at(x, y)[1], rows[y] * 85, 12) << x << "," << y;
        }
    }
}

TEST_F(SoftwareImageResizerRepositoryTest, DecodesOtherFormatsAndLaysTransparencyOverWhite) {
    // 2 x 2: opaque red, fully transparent green, half-transparent black, opaque blue.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 128, 0, 0, 255, 255};
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    const std::string pnm = std::string("P6\n2 2\n255\n") + std::string(rgb.begin(), rgb.end());
    // A 1 x 1 GIF whose only colour is red.
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\x00\x00\x00\x00\x00"
                          "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                          35);
    struct FormatCase {
        const char* name;
        std::string bytes;
        bool transparent;
    };
    const FormatCase cases[] = {
        {"png rgba", orvane::test::encodePng(2, 2, 4, rgba), true},
        {"png rgb", orvane::test::encodePng(2, 2, 3, rgb), false},
        {"bmp", orvane::test::encodeBmp(2, 2, 3, rgb), false},
        {"tga", orvane::test::encodeTga(2, 2, 4, rgba), true},
        {"pnm", pnm, false},
    };
    for (const auto& c : cases) {
        const auto output = dir / (std::string(c.name) + ".jpg");
        ASSERT_TRUE(resize(output, "", 400, 100, c.bytes)) << c.name;
        const Pixels out = orvane::test::decodeJpeg(orvane::test::readFile(output));
        ASSERT_EQ(out.width, 2) << c.name;
        EXPECT_NEAR(out.at(0, 0)[0], 255, 12) << c.name;
        EXPECT_NEAR(out.at(0, 0)[1], 0, 12) << c.name;
        EXPECT_NEAR(out.at(1, 1)[2], 255, 12) << c.name;
        EXPECT_NEAR(out.at(1, 1)[0], 0, 12) << c.name;
        if (c.transparent) {
            // Transparent green shows white; half-transparent black shows mid grey.
            EXPECT_NEAR(out.at(1, 0)[0], 255, 12) << c.name;
            EXPECT_NEAR(out.at(1, 0)[1], 255, 12) << c.name;
            EXPECT_NEAR(out.at(0, 1)[0], 127, 12) << c.name;
        } else {
            EXPECT_NEAR(out.at(1, 0)[0], 0, 12) << c.name;
            EXPECT_NEAR(out.at(1, 0)[1], 255, 12) << c.name;
        }
    }
    const auto gifOutput = dir / "gif.jpg";
    ASSERT_TRUE(resize(gifOutput, "", 400, 100, gif));
    const Pixels fromGif = orvane::test::decodeJpeg(orvane::test::readFile(gifOutput));
    ASSERT_EQ(fromGif.width, 1);
    EXPECT_NEAR(fromGif.at(0, 0)[0], 255, 12);
    EXPECT_NEAR(fromGif.at(0, 0)[1], 0, 12);
}

TEST_F(SoftwareImageResizerRepositoryTest, WritesJfifFullChromaAndTheExifWithoutOrientation) {
    const auto output = dir / "canon.jpg";
    ASSERT_TRUE(resize(output, samples + "/orientation/landscape_6.jpg", 400, 75));
    const std::string jpeg = orvane::test::readFile(output);
    const auto segments = orvane::test::jpegHeaderSegments(jpeg);
    ASSERT_GE(segments.size(), 2u);
    // JFIF 1.01, no density unit, 1:1, no thumbnail.
    EXPECT_EQ(segments[0].marker, 0xE0);
    EXPECT_EQ(segments[0].payload, std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
    EXPECT_EQ(segments[1].marker, 0xE1);
    EXPECT_EQ(segments[1].payload.substr(0, 6), std::string("Exif\0\0", 6));
    bool sawFrame = false;
    for (const auto& segment : segments) {
        EXPECT_NE(segment.marker, 0xC2) << "progressive";
        if (segment.marker == 0xC0) {
            sawFrame = true;
            // Precision, height, width, 3 components each sampled 1 x 1.
            ASSERT_EQ(segment.payload.size(), 15u);
            EXPECT_EQ(static_cast<std::uint8_t>(segment.payload[5]), 3);
            for (int component = 0; component < 3; ++component) {
                EXPECT_EQ(static_cast<std::uint8_t>(segment.payload[7 + component * 3]), 0x11);
            }
        }
        if (segment.marker == 0xDB && segment.payload[0] == 0) {
            // Luminance table at quality 75: each annex K entry * 50 / 100, the first one 16 -> 8.
            EXPECT_EQ(static_cast<std::uint8_t>(segment.payload[1]), 8);
        }
    }
    EXPECT_TRUE(sawFrame);
    auto tags = ExifReader::readFromBytes(jpeg);
    EXPECT_FALSE(tags.count("Image Orientation"));
    EXPECT_TRUE(tags.count("Image XResolution"));
    EXPECT_TRUE(tags.count("EXIF PixelXDimension"));

    // A source without EXIF gives no EXIF segment.
    const std::string plain = writeSource("plain.jpg", orvane::test::encodeJpeg(gradient(40, 30)));
    ASSERT_TRUE(resize(dir / "plain_out.jpg", plain, 400));
    for (const auto& segment :
         orvane::test::jpegHeaderSegments(orvane::test::readFile(dir / "plain_out.jpg"))) {
        EXPECT_NE(segment.marker, 0xE1);
    }
}

TEST_F(SoftwareImageResizerRepositoryTest, ClampsTheQuality) {
    const std::string source = writeSource("q.jpg", orvane::test::encodeJpeg(gradient(40, 30)));
    auto tablesAt = [&](int quality) {
        const auto output = dir / ("q" + std::to_string(quality) + ".jpg");
        EXPECT_TRUE(resize(output, source, 400, quality));
        std::string tables;
        for (const auto& segment : orvane::test::jpegHeaderSegments(orvane::test::readFile(output))) {
            if (segment.marker == 0xDB) {
                tables += segment.payload;
            }
        }
        return tables;
    };
    EXPECT_EQ(tablesAt(0), tablesAt(1));
    EXPECT_EQ(tablesAt(-5), tablesAt(1));
    EXPECT_EQ(tablesAt(250), tablesAt(100));
    EXPECT_NE(tablesAt(1), tablesAt(100));
}

TEST_F(SoftwareImageResizerRepositoryTest, FailsWithoutWritingAnything) {
    const std::string corrupted = samples + "/corrupted.jpg";
    const std::string text = writeSource("text.jpg", "this is not an image at all");
    const std::string huge = [] {
        // A valid JPEG whose frame header claims 65000 x 65000 pixels.
        std::string jpeg = orvane::test::encodeJpeg(gradient(8, 8));
        auto sof = jpeg.find("\xFF\xC0");
        jpeg[sof + 5] = jpeg[sof + 7] = static_cast<char>(0xFD);
        jpeg[sof + 6] = jpeg[sof + 8] = static_cast<char>(0xE8);
        return jpeg;
    }();
    const std::string hugeFile = writeSource("huge.jpg", huge);

    EXPECT_FALSE(resize(dir / "out" / "corrupted.jpg", corrupted, 400));
    EXPECT_FALSE(resize(dir / "out" / "text.jpg", text, 400));
    EXPECT_FALSE(resize(dir / "out" / "bytes.jpg", corrupted, 400, 90, std::string_view("not an image")));
    EXPECT_FALSE(resize(dir / "out" / "missing.jpg", (dir / "missing.jpg").string(), 400));
    EXPECT_FALSE(resize(dir / "out" / "huge.jpg", hugeFile, 400));
    EXPECT_FALSE(fs::exists(dir / "out") && !fs::is_empty(dir / "out"));

    // An output path under a file cannot be written.
    const std::string good = writeSource("good.jpg", orvane::test::encodeJpeg(gradient(40, 30)));
    EXPECT_FALSE(resize(dir / "text.jpg" / "out.jpg", good, 400));
}

// Files that declare pictures too large to decode, or whose data inflates far past their size, give
// false without writing anything and without keeping any of the budget.
TEST_F(SoftwareImageResizerRepositoryTest, RefusesDecompressionBombs) {
    struct Case {
        const char* label;
        std::string content;
    };
    const Case cases[] = {
        {"PNG of 16384 x 16384", orvane::test::pngHeaderOnly(16384, 16384)},
        {"PNG beyond the pixel limit", orvane::test::pngHeaderOnly(16385, 16384)},
        {"progressive JPEG of 16384 x 16384", orvane::test::progressiveJpegHeaders(16384, 16384)},
        {"PNG whose data inflates to 4 MiB for 16 x 16 pixels",
         orvane::test::pngWithSurplusData(16, 16, std::size_t{4} << 20)},
    };
    auto& budget = workers.decodeBudget();
    for (const Case& c : cases) {
        const auto output = dir / "out" / "bomb.jpg";
        EXPECT_FALSE(resize(output, "", 400, 75, c.content)) << c.label;
        EXPECT_FALSE(resize(output, writeSource("bomb.jpg", c.content), 400, 75)) << c.label;
        EXPECT_FALSE(fs::exists(output)) << c.label;
        EXPECT_EQ(budget.available(), budget.capacity()) << c.label;
    }
}

// 20000 x 16000 (320 megapixels) is above the pixel limit; it is decoded at the largest DCT scale that
// fits (1/8 with 64 MiB) and its thumbnail made from that.
TEST_F(SoftwareImageResizerRepositoryTest, ShrinksAJpegAboveThePixelLimitThroughDctScaling) {
    orvane::core::MemoryBudget budget(std::size_t{64} << 20);
    SoftwareImageResizerRepository tight{workers.asioExecutor(), budget};
    const std::string source = writeSource("huge.jpg", orvane::test::flatGreyJpeg(20000, 16000));
    const auto output = dir / "huge_thumb.jpg";
    ASSERT_TRUE(orvane::test::runAwaitable(
        io, tight.resizeAndRotateToFile(output.string(), 75, std::nullopt, source, 400, 400)));
    const Pixels thumbnail = orvane::test::decodeJpeg(orvane::test::readFile(output));
    EXPECT_EQ(thumbnail.width, 400);
    EXPECT_EQ(thumbnail.height, 320);
    EXPECT_NEAR(thumbnail.at(200, 160)[0], 128, 3);
    EXPECT_EQ(budget.available(), budget.capacity());
}

// A job waits while the budget is spent by other decodes, before it decodes anything (the budget is
// reserved for what the decode will allocate), and goes on once enough is given back.
TEST_F(SoftwareImageResizerRepositoryTest, WaitsForTheBudgetWhileOtherDecodesHoldIt) {
    auto& budget = workers.decodeBudget();
    // 23 KB of file; decoded whole to RGB, its pixels take 18 MB.
    const std::string source = writeSource("photo.jpg", orvane::test::flatGreyJpeg(3000, 2000));
    const std::size_t decodedBytes = std::size_t{3000} * 2000 * 3;
    const auto output = dir / "waited.jpg";
    auto held = budget.reserve(budget.capacity());
    ASSERT_TRUE(held);
    const std::size_t before = orvane::test::allocatedBytes();
    auto done = std::async(std::launch::async, [&] {
        boost::asio::io_context loop;
        return orvane::test::runAwaitable(
            loop, resizer.resizeAndRotateToFile(output.string(), 75, std::nullopt, source, 200, 200));
    });
    while (budget.waiting() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(output));
    const std::size_t allocated = orvane::test::allocatedBytes();
    EXPECT_LT(allocated - std::min(allocated, before), decodedBytes / 2)
        << "the waiting job has decoded the picture already";
    held->release();
    EXPECT_TRUE(done.get());
    EXPECT_EQ(orvane::test::decodeJpeg(orvane::test::readFile(output)).width, 200);
}

TEST_F(SoftwareImageResizerRepositoryTest, ReplacesTheFileAndNeverMakesAFolder) {
    const std::string source = writeSource("source.jpg", orvane::test::encodeJpeg(gradient(40, 30)));
    const auto output = dir / "patient" / "thumb" / "deep" / "source_thumb.jpg";
    orvane::test::writeFile(dir / "patient" / "thumb" / "deep" / "source_thumb.jpg", "old content");
    ASSERT_TRUE(resize(output, source, 400));
    EXPECT_EQ(orvane::test::decodeJpeg(orvane::test::readFile(output)).width, 40);
    // Nothing but the picture is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(output.parent_path()), fs::directory_iterator()), 1);
    // A folder that has gone (a patient renamed meanwhile) is a failure, never made again.
    EXPECT_FALSE(resize(dir / "gone" / "thumb" / "x.jpg", source, 400));
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(SoftwareImageResizerThreadsTest, AllTheWorkHappensOnTheWorkersNotOnTheCallingLoop) {
    orvane::test::TempDir dir;
    const std::string source = (dir / "source.jpg").string();
    orvane::test::writeFile(source, orvane::test::encodeJpeg(gradient(40, 30)));
    boost::asio::io_context loop;
    boost::asio::io_context jobs;
    orvane::core::MemoryBudget budget(64 << 20);
    SoftwareImageResizerRepository resizer(jobs.get_executor(), budget);
    const auto output = dir / "x.jpg";
    auto result = boost::asio::co_spawn(
        loop, resizer.resizeAndRotateToFile(output.string(), 90, std::nullopt, source, 400, 400),
        boost::asio::use_future);
    // The loop runs until it has nothing left to do: the job waits for the workers, nothing is written yet.
    loop.poll();
    EXPECT_FALSE(fs::exists(output));
    ASSERT_EQ(jobs.poll(), 1u);
    EXPECT_TRUE(fs::exists(output));
    loop.restart();
    loop.poll();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

} // namespace
