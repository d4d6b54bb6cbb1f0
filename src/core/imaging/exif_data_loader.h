#pragma once
// Loads EXIF data with libexif exactly as it is stored. libexif's default options drop every tag that
// the EXIF standard does not record in the directory where it is found (so "DateTimeOriginal" written
// in the first image directory, as some cameras and programs do, is lost) and "fix" the rest (changing
// formats, adding the mandatory tags with made-up values such as the current date). The program only
// reads tags, so it wants them untouched: both options are off here. Every EXIF reader of the program
// loads through this.
#include <libexif/exif-data.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace orvane::core::imaging {

struct ExifDataRelease {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataHandle = std::unique_ptr<ExifData, ExifDataRelease>;

// `data` is an APP1 segment's body ("Exif\0\0" and the TIFF structure) or JPEG data that holds one.
// Nothing when libexif cannot make an ExifData; damaged data gives what could be read.
ExifDataHandle loadExifAsStored(std::span<const std::uint8_t> data);

} // namespace orvane::core::imaging
