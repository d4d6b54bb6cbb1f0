#pragma once
// Says by how many degrees the portable resizer must turn a photograph after decoding it. Only
// photographs made by Canon or Nikon cameras get a non-zero angle; anything missing or unreadable
// answers 0. Stateless; safe to call from any thread (the image workers call it).
#include "core/imaging/exif_reader.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace orvane::image_processing {

class ImageProcessingExifHelper {
public:
    // Counter-clockwise degrees: 0, 90, 180 or 270. Never throws.
    int getRotationToApply(const std::filesystem::path& file) const noexcept;

private:
    static const core::imaging::ExifTag* _findFirstExistingTag(const core::imaging::ExifTags& tags,
                                                               std::initializer_list<const char*> names);
    static std::optional<std::string> _extractPrintable(const core::imaging::ExifTag* tag);
    static std::optional<std::int64_t> _extractOrientationValue(const core::imaging::ExifTag* tag);
};

} // namespace orvane::image_processing
