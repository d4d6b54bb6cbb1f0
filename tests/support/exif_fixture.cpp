/*
 * Each builder call encodes its value into raw bytes in the fixture's byte order and appends an
 * Entry; libexif is not used until segmentData builds a fresh ExifData, adds the entries in call
 * order to IFD0 or the EXIF directory, and serialises it. insertInto wraps that output in an APP1
 * header after the first two bytes of a JPEG, and tinyJpeg makes such a JPEG from a generated
 * gradient.
 */
#include "support/exif_fixture.h"

#include "support/pixorel_test_images.h"

#include <libexif/exif-data.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace orvane::test {

namespace {

// Lets unique_ptr drop the ExifData reference on every exit from segmentData, including both
// throws.
struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

ExifIfd ifdOf(ExifFixture::Directory directory) {
    return directory == ExifFixture::Directory::image ? EXIF_IFD_0 : EXIF_IFD_EXIF;
}

void addEntry(ExifData* data, ExifIfd ifd, std::uint16_t tag, ExifFormat format, unsigned long components,
              const std::vector<unsigned char>& raw) {
    // The entry and its data buffer come from the same allocator; exif_content_add_entry takes its
    // own reference, so both local references are released at the end.
    ExifMem* mem = exif_mem_new_default();
    ExifEntry* entry = exif_entry_new_mem(mem);
    entry->tag = static_cast<ExifTag>(tag);
    entry->format = format;
    entry->components = components;
    entry->size = static_cast<unsigned int>(raw.size());
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(raw.size())));
    std::copy(raw.begin(), raw.end(), entry->data);
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
    exif_mem_unref(mem);
}

} // namespace

ExifFixture& ExifFixture::text(Directory directory, std::uint16_t tag, const std::string& value) {
    std::vector<unsigned char> raw(value.begin(), value.end());
    // The terminating NUL counts in both size and components: "Canon" gives 6 bytes and 6
    // components.
    raw.push_back(0);
    entries_.push_back({directory, tag, EXIF_FORMAT_ASCII, raw, raw.size()});
    return *this;
}

ExifFixture& ExifFixture::shortValue(Directory directory, std::uint16_t tag, std::uint16_t value) {
    std::vector<unsigned char> raw(2);
    exif_set_short(raw.data(), bigEndian_ ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL, value);
    entries_.push_back({directory, tag, EXIF_FORMAT_SHORT, raw, 1});
    return *this;
}

ExifFixture& ExifFixture::longValue(Directory directory, std::uint16_t tag, std::uint32_t value) {
    std::vector<unsigned char> raw(4);
    exif_set_long(raw.data(), bigEndian_ ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL, value);
    entries_.push_back({directory, tag, EXIF_FORMAT_LONG, raw, 1});
    return *this;
}

ExifFixture& ExifFixture::orientationAsRatio(std::uint32_t numerator, std::uint32_t denominator) {
    std::vector<unsigned char> raw(8);
    exif_set_rational(raw.data(), bigEndian_ ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL,
                      ExifRational{numerator, denominator});
    // Written under the same tag as orientation(), but as one RATIONAL of 8 bytes holding two
    // 32-bit values.
    entries_.push_back({Directory::image, 0x0112, EXIF_FORMAT_RATIONAL, raw, 1});
    return *this;
}

std::string ExifFixture::segmentData() const {
    std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
    if (!data) {
        throw std::runtime_error("exif_data_new failed");
    }
    exif_data_set_byte_order(data.get(), bigEndian_ ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL);
    for (const Entry& entry : entries_) {
        addEntry(data.get(), ifdOf(entry.directory), entry.tag, static_cast<ExifFormat>(entry.format),
                 entry.components, entry.raw);
    }
    unsigned char* raw = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &raw, &size);
    if (raw == nullptr) {
        throw std::runtime_error("exif_data_save_data failed");
    }
    std::string out(reinterpret_cast<const char*>(raw), size);
    std::free(raw);
    return out;
}

std::string ExifFixture::insertInto(const std::string& jpeg) const {
    const std::string data = segmentData();
    // The length field counts its own two bytes but not the marker: 100 bytes of data give 102,
    // written as 0x00 0x66.
    const std::size_t length = data.size() + 2;
    // Longer data cannot fit the 16-bit length, and a JPEG under two bytes has no start marker to
    // keep ahead of the segment.
    if (length > 0xFFFF || jpeg.size() < 2) {
        throw std::runtime_error("cannot insert EXIF data");
    }
    std::string segment = {'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    return jpeg.substr(0, 2) + segment + data + jpeg.substr(2);
}

std::string ExifFixture::tinyJpeg(int width, int height) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // Red rises with x and green with y from 0 to 255: for width 16, x = 15 gives 15 * 255
            // / 15 = 255, and max(1, ...) keeps a width or height of 1 from dividing by zero.
            p[0] = static_cast<unsigned char>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<unsigned char>(y * 255 / std::max(1, height - 1));
            p[2] = 128;
        }
    }
    return compressJpeg(rgb.data(), width, height, TJPF_RGB, TJSAMP_444, 90);
}

} // namespace orvane::test
