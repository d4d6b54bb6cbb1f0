#include "core/imaging/jpeg_end.h"

#include "support/pixorel_test_images.h"
#include "support/temp_dir.h"

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using orvane::core::imaging::JpegEndFinder;

namespace {

const std::string samples = ORVANE_SAMPLES_DIR;

std::span<const std::uint8_t> bytesOf(const std::string& text, std::size_t length) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), length};
}

// The finder fed the data in pieces of `piece` bytes, as a reader would: the length it gives and how
// much of the data had been read when it gave it.
struct Found {
    std::optional<std::size_t> end;
    std::size_t readWhenFound = 0;
};
Found feedInPieces(const std::string& data, std::size_t piece) {
    JpegEndFinder finder;
    for (std::size_t read = std::min(piece, data.size());; read = std::min(read + piece, data.size())) {
        if (auto end = finder.find(bytesOf(data, read))) {
            return {end, read};
        }
        if (read == data.size()) {
            return {};
        }
    }
}

// A small noisy picture saved as a progressive JPEG: several scans, each with its own header.
std::string progressiveJpeg() {
    const int width = 64;
    const int height = 48;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 3));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>((i * 7919) % 251);
    }
    return orvane::test::compressJpeg(pixels.data(), width, height, TJPF_RGB, TJSAMP_420, 90,
                                      TJFLAG_PROGRESSIVE);
}

TEST(JpegEndFinderTest, StopsAtTheEndOfThePictureWhateverFollows) {
    // The camera files carry a thumbnail (a whole JPEG) in their EXIF segment, the phone photograph
    // restart markers in its scan; bytes that look like markers follow each picture.
    std::string trailer = "\xFF\xD8\xFF\xD9 more bytes \xFF\xDA";
    trailer += std::string(1, '\0') + "\x02" + std::string(5000, 'x');
    struct Case {
        std::string name;
        std::string picture;
    };
    const std::vector<Case> cases = {
        {"Canon_40D.jpg", orvane::test::readFile(samples + "/Canon_40D.jpg")},
        {"Nikon_D70.jpg", orvane::test::readFile(samples + "/Nikon_D70.jpg")},
        {"iphone_hdr_NO.jpg", orvane::test::readFile(samples + "/iphone_hdr_NO.jpg")},
        {"progressive", progressiveJpeg()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.picture.size(), 100u);
        const std::string file = c.picture + trailer;
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, file.size()}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const Found found = feedInPieces(file, piece);
            ASSERT_TRUE(found.end);
            EXPECT_EQ(*found.end, c.picture.size());
            // Found as soon as the marker was read, not later.
            EXPECT_LT(found.readWhenFound, c.picture.size() + piece);
        }
    }
}

TEST(JpegEndFinderTest, FindsNothingWithoutAnEnd) {
    const std::string photo = orvane::test::readFile(samples + "/Canon_40D.jpg");
    struct Case {
        const char* what;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"cut in its scan", photo.substr(0, photo.size() - 100)},
        {"cut in its headers", photo.substr(0, 1000)},
        {"not a JPEG", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0') + "\xFF\xD9"},
        {"a segment length below 2", std::string("\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9", 8)},
        {"no marker where a segment must start", std::string("\xFF\xD8\x12\x34\xFF\xD9", 6)},
        {"empty", std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(feedInPieces(c.data, 1).end);
        EXPECT_FALSE(feedInPieces(c.data, c.data.size() + 1).end);
    }
}

} // namespace
