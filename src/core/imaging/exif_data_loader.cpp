#include "core/imaging/exif_data_loader.h"

#include <algorithm>

namespace orvane::core::imaging {

ExifDataHandle loadExifAsStored(std::span<const std::uint8_t> data) {
    ExifDataHandle exif(exif_data_new());
    if (!exif) {
        return exif;
    }
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    if (!data.empty()) {
        // An APP1 segment is at most 64 KiB; libexif caps what it reads the same way.
        const auto size = static_cast<unsigned int>(std::min<std::size_t>(data.size(), 0xFFFFFFFFu));
        exif_data_load_data(exif.get(), data.data(), size);
    }
    return exif;
}

} // namespace orvane::core::imaging
