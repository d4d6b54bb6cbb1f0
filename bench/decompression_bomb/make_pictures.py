#!/usr/bin/env python3
"""Writes the pictures of the decompression bomb benchmark into a folder (kept between runs):
  bomb.png         16384 x 16384 RGB PNG of zeros, about 800 KB (805 MB once decoded);
  progressive.jpg  the headers of a 16384 x 16384 progressive JPEG (a decoder keeps 1.5 GiB of
                   coefficients for it, whatever scale it decodes at);
  huge.jpg         a complete 24000 x 24000 flat grey baseline JPEG, 2.2 MB: above the pixel limit,
                   but small at 1/8, so it still gets a thumbnail and a preview.
Usage: make_pictures.py FOLDER"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def bomb_png(path, width=16384, height=16384):
    compressor = zlib.compressobj(9)
    row = bytes(width * 3 + 1)  # filter byte 0, then black pixels
    parts = [compressor.compress(row) for _ in range(height)]
    parts.append(compressor.flush())
    idat = b"".join(parts)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", idat))
        out.write(chunk(b"IEND", b""))


def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def frame(width, height, components):
    payload = b"\x08" + struct.pack(">HH", height, width) + bytes([components])
    for c in range(1, components + 1):
        payload += bytes([c, 0x11, 0])
    return payload


# One Huffman table holding the single symbol 0 with the 1-bit code "0".
def one_symbol_table(table_class):
    return bytes([table_class << 4, 1]) + bytes(15) + b"\x00"


QUANT = b"\x00" + b"\x01" * 64


def progressive_jpeg(path, width=16384, height=16384):
    data = b"\xff\xd8" + segment(0xDB, QUANT) + segment(0xC2, frame(width, height, 3))
    data += segment(0xC4, one_symbol_table(0))
    data += segment(0xDA, bytes([3, 1, 0, 2, 0, 3, 0, 0, 0, 0])) + b"\xff\xd9"
    with open(path, "wb") as out:
        out.write(data)


def flat_jpeg(path, width=24000, height=24000):
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    bits = blocks * 2  # DC difference 0 ("0") and end of block ("0") for every block
    data = b"\xff\xd8" + segment(0xDB, QUANT) + segment(0xC0, frame(width, height, 1))
    data += segment(0xC4, one_symbol_table(0)) + segment(0xC4, one_symbol_table(1))
    data += segment(0xDA, bytes([1, 1, 0, 0, 63, 0]))
    data += bytes(bits // 8)
    if bits % 8:
        data += bytes([0xFF >> (bits % 8)])
    data += b"\xff\xd9"
    with open(path, "wb") as out:
        out.write(data)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, make in (("bomb.png", bomb_png), ("progressive.jpg", progressive_jpeg), ("huge.jpg", flat_jpeg)):
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            make(path + ".part")
            os.replace(path + ".part", path)
        print(f"{name}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
