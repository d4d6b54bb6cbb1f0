#pragma once
// Small files that declare huge pictures, for the decoders' limits: they are made in a moment and take
// a few kilobytes, whatever size they declare.
#include <cstdint>
#include <string>

namespace orvane::test {

// A complete baseline grey JPEG of any size whose every 8 x 8 block is flat mid-grey: with one-symbol
// Huffman tables each block costs 2 bits, so 24000 x 24000 pixels take 2.2 MB. It decodes without a
// warning.
std::string flatGreyJpeg(int width, int height);

// The headers of a progressive colour JPEG (4:4:4) of the given size, its first scan header, then the
// end marker: enough for a decoder to learn the size and the kind, no picture data.
std::string progressiveJpegHeaders(int width, int height);

// A PNG with a header (IHDR, 8-bit RGB) of the given size and no picture data.
std::string pngHeaderOnly(int width, int height);

// A valid 8-bit grey PNG whose compressed data inflates to `inflatedBytes` zero bytes, more than the
// declared size needs (stb_image accepts and ignores the surplus). Stored in uncompressed deflate blocks,
// so the file is as large as the data.
std::string pngWithSurplusData(int width, int height, std::size_t inflatedBytes);

} // namespace orvane::test
