/*
 * Builds JPEG and PNG files byte by byte so that they declare any size while staying tiny.
 * Big-endian put16 and put32 write every length and field, since both formats store multi-byte
 * numbers that way. JPEGs are assembled as marker segments through segment. PNGs are assembled as
 * chunks through chunk, and each chunk ends with a CRC-32 computed here.
 */
#include "support/oversized_images.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

namespace orvane::test {

namespace {

void put16(std::string& out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// A marker segment: marker, length (payload + 2), payload.
void segment(std::string& out, std::uint8_t marker, const std::string& payload) {
    out += '\xFF';
    out += static_cast<char>(marker);
    // The segment length counts the two length bytes but not the marker.
    put16(out, static_cast<unsigned>(payload.size() + 2));
    out += payload;
}

std::string quantisationTable() {
    // The first byte selects 8-bit precision and table 0, and the 64 entries that follow are all
    // 1.
    return std::string(1, '\0') + std::string(64, '\x01');
}

// One Huffman table (class 0 DC, 1 AC; id 0) holding the single symbol 0 with the 1-bit code "0".
std::string oneSymbolHuffmanTable(int tableClass) {
    // The class goes in the high nibble and the table id 0 in the low nibble. Then come sixteen
    // counts of codes by length: one code of length 1 and none longer. The last byte is the one
    // symbol, 0.
    std::string payload(1, static_cast<char>(tableClass << 4));
    payload += '\x01';
    payload += std::string(15, '\0');
    payload += '\0';
    return payload;
}

std::string frameHeader(int width, int height, int components) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        throw std::invalid_argument("JPEG sizes are 1 to 65535");
    }
    // Precision is 8 bits. Height is written before width. Each component gets its index as its
    // id, sampling factors of 1 x 1, and quantisation table 0.
    std::string payload(1, '\x08');
    put16(payload, static_cast<unsigned>(height));
    put16(payload, static_cast<unsigned>(width));
    payload += static_cast<char>(components);
    for (int c = 1; c <= components; ++c) {
        payload += static_cast<char>(c);
        payload += '\x11';
        payload += '\0';
    }
    return payload;
}

std::uint32_t crc32(const std::string& bytes) {
    // The standard CRC-32 lookup table used by PNG, built once on first use. A function-local
    // static like this is initialised only once, even across threads.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

void chunk(std::string& out, const char* type, const std::string& data) {
    // The chunk length counts only the data, while the CRC covers the four type bytes together
    // with the data.
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, crc32(body));
}

std::string pngSignature() {
    return std::string("\x89PNG\r\n\x1A\n", 8);
}

std::string ihdr(int width, int height, int colourType) {
    std::string data;
    put32(data, static_cast<std::uint32_t>(width));
    put32(data, static_cast<std::uint32_t>(height));
    data += '\x08';
    data += static_cast<char>(colourType);
    data += std::string(3, '\0'); // deflate, adaptive filtering, not interlaced
    return data;
}

} // namespace

std::string flatGreyJpeg(int width, int height) {
    std::string out("\xFF\xD8", 2);
    segment(out, 0xDB, quantisationTable());
    segment(out, 0xC0, frameHeader(width, height, 1));
    segment(out, 0xC4, oneSymbolHuffmanTable(0));
    segment(out, 0xC4, oneSymbolHuffmanTable(1));
    segment(out, 0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    // Each block: DC difference category 0 ("0") and end of block ("0"); the last byte is padded with
    // 1 bits, as the standard asks.
    const std::uint64_t blocks =
        static_cast<std::uint64_t>((width + 7) / 8) * static_cast<std::uint64_t>((height + 7) / 8);
    const std::uint64_t bits = blocks * 2;
    out.append(static_cast<std::size_t>(bits / 8), '\0');
    // For example, 1 x 1 has 2 bits, so there are no whole zero bytes, followed by 0xFF >> 2 =
    // 0x3F: two 0 bits and six 1 bits. This padding byte is never 0xFF, so no byte stuffing is
    // needed.
    if (bits % 8 != 0) {
        out += static_cast<char>(0xFF >> (bits % 8));
    }
    out += "\xFF\xD9";
    return out;
}

std::string progressiveJpegHeaders(int width, int height) {
    std::string out("\xFF\xD8", 2);
    segment(out, 0xDB, quantisationTable());
    segment(out, 0xC2, frameHeader(width, height, 3));
    // Only a DC Huffman table is given, because the single scan header here codes DC coefficients
    // only. No scan data follows before the end marker.
    segment(out, 0xC4, oneSymbolHuffmanTable(0));
    // The first scan of a progressive file: the DC coefficients of all three components.
    segment(out, 0xDA, std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 10));
    out += "\xFF\xD9";
    return out;
}

std::string pngHeaderOnly(int width, int height) {
    std::string out = pngSignature();
    chunk(out, "IHDR", ihdr(width, height, 2));
    chunk(out, "IEND", "");
    return out;
}

std::string pngWithSurplusData(int width, int height, std::size_t inflatedBytes) {
    // Each row of an 8-bit grey picture inflates to one filter byte plus width bytes. Zero-filled
    // bytes give filter type None and black pixels.
    const std::size_t needed = static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) + 1);
    if (inflatedBytes < needed) {
        throw std::invalid_argument("the data must cover the picture");
    }
    // zlib: header, stored deflate blocks of at most 65535 bytes, Adler-32 of all zeros.
    std::string zlib("\x78\x01", 2);
    std::size_t left = inflatedBytes;
    while (left > 0) {
        const std::size_t n = std::min<std::size_t>(left, 65535);
        left -= n;
        // Only the last stored block has its final-block bit set. For example, 70000 bytes become
        // a block of 65535 bytes followed by a final block of 4465 bytes.
        zlib += static_cast<char>(left == 0 ? 1 : 0);
        // The stored-block length is little-endian and is followed by its one's complement. This
        // is unlike the big-endian put16.
        zlib += static_cast<char>(n & 0xFF);
        zlib += static_cast<char>(n >> 8);
        zlib += static_cast<char>(~n & 0xFF);
        zlib += static_cast<char>((~n >> 8) & 0xFF);
        zlib.append(n, '\0');
    }
    // For all-zero data, Adler-32's first sum stays 1 and its second sum grows by 1 per byte,
    // which gives (n mod 65521) << 16 | 1.
    put32(zlib, static_cast<std::uint32_t>((inflatedBytes % 65521) << 16 | 1));

    std::string out = pngSignature();
    chunk(out, "IHDR", ihdr(width, height, 0));
    chunk(out, "IDAT", zlib);
    chunk(out, "IEND", "");
    return out;
}

} // namespace orvane::test
