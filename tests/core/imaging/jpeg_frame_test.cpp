/*
 * Checks what JpegFrame reads from a JPEG's headers and the memory it derives for decoding: size,
 * components with their sampling factors, whether the file is progressive, and how many components
 * the first scan covers. coefficientBufferBytes is nonzero only when the whole picture's
 * coefficients must be kept, that is for progressive files or a first scan that lacks a component.
 * Data that is no JPEG, or whose frame header is cut, gives no frame.
 */
#include "core/imaging/jpeg_frame.h"

#include "support/images_pixel_fixture.h"
#include "support/oversized_images.h"

#include <gtest/gtest.h>

#include <string>

using orvane::core::imaging::JpegFrame;

namespace {

// Wraps the string's bytes as an unsigned byte span without copying them.
std::optional<JpegFrame> frameOf(const std::string& jpeg) {
    return JpegFrame::read({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
}

TEST(JpegFrameTest, ABaselineFileNeedsNoCoefficientBuffer) {
    const auto frame = frameOf(orvane::test::encodeJpeg(orvane::test::Pixels::filled(40, 24, 10, 20, 30)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 40);
    EXPECT_EQ(frame->height, 24);
    EXPECT_EQ(frame->components.size(), 3u);
    EXPECT_FALSE(frame->progressive);
    EXPECT_EQ(frame->firstScanComponents, 3);
    EXPECT_EQ(frame->coefficientBufferBytes(), 0u);
    // Only row buffers beside the picture, whatever its height.
    EXPECT_LT(frame->decoderOverheadBytes(), std::size_t{2} << 20);

    // Even at 24000 by 24000 a baseline file keeps only row buffers, under 4 MiB.
    const auto huge = frameOf(orvane::test::flatGreyJpeg(24000, 24000));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->coefficientBufferBytes(), 0u);
    EXPECT_LT(huge->decoderOverheadBytes(), std::size_t{4} << 20);
}

TEST(JpegFrameTest, AProgressiveFileKeepsEveryCoefficientOfThePicture) {
    const auto frame = frameOf(orvane::test::progressiveJpegHeaders(16384, 16384));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->progressive);
    EXPECT_TRUE(frame->buffersWholeImage());
    // Three full-resolution components, 2 bytes a coefficient.
    EXPECT_EQ(frame->coefficientBufferBytes(), std::size_t{16384} * 16384 * 3 * 2);
}

TEST(JpegFrameTest, AFirstScanWithoutEveryComponentMeansSeveralScans) {
    JpegFrame frame;
    frame.width = 100;
    frame.height = 50;
    // 4:2:0: luma 2 x 2, chroma 1 x 1.
    frame.components = {{2, 2}, {1, 1}, {1, 1}};
    frame.firstScanComponents = 1;
    EXPECT_TRUE(frame.buffersWholeImage());
    // Luma 13 x 7 blocks rounded up to 14 x 8; chroma 7 x 4 blocks each; 128 bytes a block.
    EXPECT_EQ(frame.coefficientBufferBytes(), std::size_t{(14 * 8 + 7 * 4 * 2) * 128});
    // Once the first scan covers all three components the same frame needs no coefficient buffer.
    frame.firstScanComponents = 3;
    EXPECT_EQ(frame.coefficientBufferBytes(), 0u);
}

TEST(JpegFrameTest, ReadsNothingFromDataThatIsNoJpeg) {
    EXPECT_FALSE(frameOf(""));
    EXPECT_FALSE(frameOf("\x89PNG\r\n\x1A\n"));
    // A start marker followed at once by an end marker has no frame header, so nothing is read.
    EXPECT_FALSE(frameOf(std::string("\xFF\xD8\xFF\xD9", 4)));
    // A frame header cut short.
    const std::string jpeg = orvane::test::flatGreyJpeg(64, 64);
    const auto sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Keeping six bytes from the frame marker leaves the header cut short.
    EXPECT_FALSE(frameOf(jpeg.substr(0, sof + 6)));
}

} // namespace
