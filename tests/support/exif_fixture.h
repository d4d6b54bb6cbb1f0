#pragma once
// Builds EXIF data for tests with libexif and puts it into JPEG files, so that a test can say exactly
// which tags a photograph carries: ExifFixture().make("Canon").orientation(6).insertInto(jpeg).
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

class ExifFixture {
public:
    enum class Directory { image, exif };

    // Intel (little-endian) byte order unless `bigEndian`.
    explicit ExifFixture(bool bigEndian = false) : bigEndian_(bigEndian) {}

    ExifFixture& make(const std::string& maker) { return text(Directory::image, 0x010F, maker); }
    ExifFixture& orientation(std::uint16_t value) { return shortValue(Directory::image, 0x0112, value); }
    // The orientation tag with a ratio (a format the program does not read as an integer).
    ExifFixture& orientationAsRatio(std::uint32_t numerator, std::uint32_t denominator);
    ExifFixture& dateTimeOriginal(const std::string& text) {
        return this->text(Directory::exif, 0x9003, text);
    }
    // Any ASCII, SHORT or LONG tag, in the directory given, whether or not the standard places the tag
    // there (libexif writes what it is given).
    ExifFixture& text(Directory directory, std::uint16_t tag, const std::string& value);
    ExifFixture& shortValue(Directory directory, std::uint16_t tag, std::uint16_t value);
    ExifFixture& longValue(Directory directory, std::uint16_t tag, std::uint32_t value);

    // The content of an APP1 segment: "Exif\0\0" followed by the TIFF structure.
    std::string segmentData() const;
    // The JPEG with an APP1 "Exif" segment put right after its start marker.
    std::string insertInto(const std::string& jpeg) const;

    // A small valid baseline JPEG (a colour gradient) without any metadata segment but JFIF.
    static std::string tinyJpeg(int width = 16, int height = 16);

private:
    struct Entry {
        Directory directory;
        std::uint16_t tag;
        int format; // libexif ExifFormat
        std::vector<unsigned char> raw;
        unsigned long components;
    };
    std::vector<Entry> entries_;
    bool bigEndian_;
};

} // namespace orvane::test
