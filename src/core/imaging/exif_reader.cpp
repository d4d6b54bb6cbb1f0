/*
 * Turns a JPEG's EXIF segment into a map keyed by directory and tag name. readFromFile reads the
 * start of the file and hands it to readFromBytes. That function uses libexif's loader only to
 * locate and copy the segment, then reloads it through loadExifAsStored so that no tags are
 * dropped. collect walks the five known directories, and collectEntry stores each tag's printable
 * text and, for integer formats, its decoded integers.
 */
#include "core/imaging/exif_reader.h"

#include "core/imaging/exif_data_loader.h"

#include <libexif/exif-loader.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace orvane::core::imaging {

namespace {

struct ExifLoaderDeleter {
    void operator()(ExifLoader* loader) const { exif_loader_unref(loader); }
};

// Index order follows ExifIfd; any other index gives null, and collect skips that directory.
const char* directoryName(ExifIfd ifd) {
    switch (ifd) {
    case EXIF_IFD_0:
        return "Image";
    case EXIF_IFD_1:
        return "Thumbnail";
    case EXIF_IFD_EXIF:
        return "EXIF";
    case EXIF_IFD_GPS:
        return "GPS";
    case EXIF_IFD_INTEROPERABILITY:
        return "Interoperability";
    default:
        return nullptr;
    }
}

// Decodes every component with the entry's byte order. Any non-integer format, such as a rational
// or ASCII tag, gives nothing.
std::optional<std::vector<std::int64_t>> integerValues(const ExifEntry& entry, ExifByteOrder order) {
    const std::size_t size = exif_format_get_size(entry.format);
    // The stored bytes must cover every component: a SHORT entry with 3 components needs at least
    // 6 bytes, or no integers are given.
    if (size == 0 || entry.data == nullptr || entry.size < size * entry.components) {
        return std::nullopt;
    }
    std::vector<std::int64_t> values;
    values.reserve(entry.components);
    for (unsigned long i = 0; i < entry.components; ++i) {
        const unsigned char* p = entry.data + i * size;
        switch (entry.format) {
        case EXIF_FORMAT_BYTE:
            values.push_back(p[0]);
            break;
        case EXIF_FORMAT_SBYTE:
            values.push_back(static_cast<signed char>(p[0]));
            break;
        case EXIF_FORMAT_SHORT:
            values.push_back(exif_get_short(p, order));
            break;
        case EXIF_FORMAT_SSHORT:
            values.push_back(exif_get_sshort(p, order));
            break;
        case EXIF_FORMAT_LONG:
            values.push_back(exif_get_long(p, order));
            break;
        case EXIF_FORMAT_SLONG:
            values.push_back(exif_get_slong(p, order));
            break;
        default:
            return std::nullopt;
        }
    }
    return values;
}

// Carries the output map, byte order and directory label through libexif's void* callback
// argument.
struct Collector {
    ExifTags* tags;
    ExifByteOrder order;
    const char* directory;
};

void collectEntry(ExifEntry* entry, void* user) {
    auto* collector = static_cast<Collector*>(user);
    ExifIfd ifd = exif_entry_get_ifd(entry);
    const char* name = exif_tag_get_name_in_ifd(entry->tag, ifd);
    if (name == nullptr) {
        // A tag the standard places in another directory ("DateTimeOriginal" in the first image
        // directory) keeps its usual name under the directory where it was found.
        name = exif_tag_get_name(entry->tag);
    }
    if (name == nullptr) {
        return;
    }
    // exif_entry_get_value writes the text into this buffer, so a longer value is cut to fit.
    char buffer[1024];
    const char* printable = exif_entry_get_value(entry, buffer, sizeof buffer);
    ExifTag tag;
    tag.printable = printable ? printable : "";
    tag.integers = integerValues(*entry, collector->order);
    // The key is "<directory> <name>", for example "EXIF DateTimeOriginal". emplace keeps the
    // first entry when the same key appears twice.
    collector->tags->emplace(std::string(collector->directory) + " " + name, std::move(tag));
}

ExifTags collect(ExifData* data) {
    ExifTags tags;
    if (data == nullptr) {
        return tags;
    }
    ExifByteOrder order = exif_data_get_byte_order(data);
    for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
        const char* directory = directoryName(static_cast<ExifIfd>(i));
        // A directory that libexif did not fill is null and is skipped.
        if (directory == nullptr || data->ifd[i] == nullptr) {
            continue;
        }
        Collector collector{&tags, order, directory};
        exif_content_foreach_entry(data->ifd[i], collectEntry, &collector);
    }
    return tags;
}

} // namespace

ExifTags ExifReader::readFromBytes(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    std::unique_ptr<ExifLoader, ExifLoaderDeleter> loader(exif_loader_new());
    if (!loader) {
        return {};
    }
    // The loader finds the EXIF segment and copies only it; it stops reading once it has it. Its own
    // exif_loader_get_data would load with libexif's default options, which drop tags.
    exif_loader_write(loader.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                      static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu)));
    const unsigned char* segment = nullptr;
    unsigned int size = 0;
    exif_loader_get_buf(loader.get(), &segment, &size);
    // No EXIF segment was found in the data, so the result is empty.
    if (segment == nullptr || size == 0) {
        return {};
    }
    auto data = core::imaging::loadExifAsStored({segment, size});
    return collect(data.get());
}

ExifTags ExifReader::readFromFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    // EXIF lives in the first APP1 segment, which is at most 64 KiB long and sits near the start.
    std::string head(256 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // gcount gives the bytes actually read, so a file shorter than 256 KiB is passed at its true
    // length.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return readFromBytes(head);
}

} // namespace orvane::core::imaging
