#pragma once
// Reads the EXIF data of a photograph into a map named the way the rest of the program asks for tags:
// "Image <Tag>" for the first image directory, "Thumbnail <Tag>" for the second, "EXIF <Tag>" for the
// EXIF sub-directory, "GPS <Tag>" and "Interoperability <Tag>" (for example "Image Make",
// "Image Orientation", "EXIF DateTimeOriginal"). Each tag gives its printable text and, for integer
// formats, its integer values.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core::imaging {

struct ExifTag {
    std::string printable;
    // The values when the tag's format is an integer one (byte, short, long, signed forms); else nothing.
    std::optional<std::vector<std::int64_t>> integers;
};

using ExifTags = std::map<std::string, ExifTag>;

class ExifReader {
public:
    // Tags of a JPEG file's content (or of raw EXIF data); empty when there is none. Never throws on bad
    // data.
    static ExifTags readFromBytes(std::string_view bytes);
    // Tags of a file; empty when it cannot be read or holds no EXIF data.
    static ExifTags readFromFile(const std::filesystem::path& path);
};

} // namespace orvane::core::imaging
