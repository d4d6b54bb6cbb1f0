#!/usr/bin/env python3
"""Writes a large baseline colour JPEG (4:4:4) full of fine noise: every coefficient of every block is
non-zero, so that a decoder has as much entropy-coded data to read per pixel as a photograph taken at
the finest quality. Made in seconds without an image library: a few rows of blocks are coded at random
and repeated, each row its own restart interval.
Usage: make_photo.py FILE [WIDTH (8192) HEIGHT (6144)]: some 95 MB at the default size."""
import random
import struct
import sys

DISTINCT_ROWS = 8
# Run 0 with 1 to 4 magnitude bits; DC differences are always 0.
AC_CODES = {1: "00", 2: "01", 3: "100", 4: "101"}


def segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def row_bits(rng, mcus):
    parts = []
    for _ in range(mcus * 3):
        parts.append("0")  # DC: difference 0
        for _ in range(63):
            size = rng.randint(1, 4)
            parts.append(AC_CODES[size])
            parts.append(format(rng.getrandbits(size), f"0{size}b"))
    bits = "".join(parts)
    bits += "1" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big").replace(b"\xff", b"\xff\x00")


def main():
    path = sys.argv[1]
    width = int(sys.argv[2]) if len(sys.argv) > 2 else 8192
    height = int(sys.argv[3]) if len(sys.argv) > 3 else 6144
    mcus, rows = width // 8, height // 8
    rng = random.Random(24)
    components = b"".join(bytes([i, 0x11, 0]) for i in (1, 2, 3))
    header = b"\xff\xd8"
    header += segment(0xDB, b"\x00" + b"\x01" * 64)
    header += segment(0xC0, struct.pack(">BHHB", 8, rows * 8, mcus * 8, 3) + components)
    header += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")  # DC: one symbol
    header += segment(0xC4, b"\x10" + bytes([0, 2, 2] + [0] * 13) + bytes([1, 2, 3, 4]))
    header += segment(0xDD, struct.pack(">H", mcus))
    header += segment(0xDA, b"\x03" + b"".join(bytes([i, 0x00]) for i in (1, 2, 3)) + b"\x00\x3f\x00")
    coded = [row_bits(rng, mcus) for _ in range(DISTINCT_ROWS)]
    with open(path, "wb") as out:
        out.write(header)
        for row in range(rows):
            out.write(coded[row % DISTINCT_ROWS])
            if row + 1 < rows:
                out.write(bytes([0xFF, 0xD0 + row % 8]))
        out.write(b"\xff\xd9")


if __name__ == "__main__":
    main()
