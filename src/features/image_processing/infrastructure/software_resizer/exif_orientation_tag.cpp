/*
 * Finds the orientation entry in the first image directory of a TIFF block and cuts it out in
 * place, reading and writing numbers in the byte order the header names. The header, the
 * directory's offset and its entry table are checked to lie inside the data before anything is
 * changed. Only the first matching entry is read and removed, and the data keeps its size.
 */
#include "features/image_processing/infrastructure/software_resizer/exif_orientation_tag.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orvane::image_processing {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::size_t kEntrySize = 12;

class TiffBytes {
public:
    TiffBytes(std::string& data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

    // Assembles `size` bytes (1 to 4) at `at` into one number, the most significant byte first for
    // big-endian data and last for little-endian.
    std::uint32_t read(std::size_t at, int size) const {
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint32_t byte = static_cast<std::uint8_t>(data_[at + i]);
            value |= bigEndian_ ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
        }
        return value;
    }
    // Writes the low byte second for big-endian data and first for little-endian.
    void write16(std::size_t at, std::uint16_t value) {
        data_[at + (bigEndian_ ? 1 : 0)] = static_cast<char>(value & 0xFF);
        data_[at + (bigEndian_ ? 0 : 1)] = static_cast<char>(value >> 8);
    }

private:
    std::string& data_;
    bool bigEndian_;
};

} // namespace

std::optional<int> ExifOrientationTag::take(std::string& tiff) {
    if (tiff.size() < 8) {
        return std::nullopt;
    }
    bool bigEndian;
    // The four header bytes give both the byte order and the TIFF signature; anything else is not
    // TIFF.
    if (tiff.compare(0, 4, "II*\0", 4) == 0) {
        bigEndian = false;
    } else if (tiff.compare(0, 4, "MM\0*", 4) == 0) {
        bigEndian = true;
    } else {
        return std::nullopt;
    }
    TiffBytes bytes(tiff, bigEndian);
    // The first directory's offset sits at bytes 4 to 7; it must lie past the 8-byte header and
    // leave room for the 2-byte entry count.
    const std::size_t directory = bytes.read(4, 4);
    if (directory < 8 || directory + 2 > tiff.size()) {
        return std::nullopt;
    }
    const std::size_t count = bytes.read(directory, 2);
    // Entries are 12 bytes each after the count, so 10 entries at offset 8 end at 8 + 2 + 120 =
    // 130.
    const std::size_t entriesEnd = directory + 2 + count * kEntrySize;
    if (entriesEnd > tiff.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = directory + 2 + i * kEntrySize;
        if (bytes.read(entry, 2) != kOrientationTag) {
            continue;
        }
        const std::uint32_t format = bytes.read(entry + 2, 2);
        const std::uint32_t components = bytes.read(entry + 4, 4);
        std::optional<int> value;
        // A single orientation number fits in the entry's 4-byte value field at entry + 8, so it
        // is read there rather than through an offset.
        if (components >= 1) {
            switch (format) {
            case 1: // BYTE
                value = static_cast<int>(bytes.read(entry + 8, 1));
                break;
            case 3: // SHORT
                value = static_cast<int>(bytes.read(entry + 8, 2));
                break;
            case 4: // LONG
                // The top bit is masked off so the value always fits an int.
                value = static_cast<int>(bytes.read(entry + 8, 4) & 0x7FFFFFFF);
                break;
            case 8: // SSHORT
                // Signed formats are sign-extended from their own width.
                value = static_cast<int>(static_cast<std::int16_t>(bytes.read(entry + 8, 2)));
                break;
            case 9: // SLONG
                value = static_cast<int>(static_cast<std::int32_t>(bytes.read(entry + 8, 4)));
                break;
            // Other formats leave the value empty, yet the entry is still removed below.
            default:
                break;
            }
        }
        // Move the later entries and the next-directory offset (when present) up by one slot, then
        // clear the slot freed at the end.
        const std::size_t tailEnd = std::min(tiff.size(), entriesEnd + 4);
        // Removing an entry at 10 with tailEnd 134 moves bytes 22 to 134 down to 10 and then
        // clears bytes 122 to 134.
        std::memmove(tiff.data() + entry, tiff.data() + entry + kEntrySize, tailEnd - (entry + kEntrySize));
        std::memset(tiff.data() + tailEnd - kEntrySize, 0, kEntrySize);
        // The stored count drops by one to match the shortened table.
        bytes.write16(directory, static_cast<std::uint16_t>(count - 1));
        return value;
    }
    return std::nullopt;
}

} // namespace orvane::image_processing
