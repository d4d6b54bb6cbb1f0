#pragma once
// The image work of the plug-in: reads a picture file, turns it upright by its EXIF orientation,
// shrinks it so that its longer side fits a maximum, and writes it as a JPEG file (colour stored 4:2:0,
// grey pictures as grey). JPEG sources are shrunk while decoding (DCT scaling) to between one and two
// times the wanted size, then filtered to the exact size, plane by plane without colour conversion;
// other formats (PNG, BMP, GIF, PNM) are decoded whole and filtered. Before decoding, the picture's size
// is checked against the program's pixel limit and the job's memory is reserved from the image workers'
// budget (waiting while other decodes hold it); a picture that cannot fit is refused unread. With a
// DecodeCache, a JPEG is decoded at least for the cache's shared dimension and that decode is kept for
// a following job on the same file (the preview after the thumbnail). Any number of threads may use one
// instance at once.
#include "core/async/memory_budget.h"
#include "plugin/pixorel/decode_cache.h"

#include <cstdint>
#include <filesystem>
#include <utility>

namespace orvane::pixorel {

class ThumbnailRenderer {
public:
    // Every job decodes its source for itself.
    explicit ThumbnailRenderer(core::MemoryBudget& decodeBudget) : decodeBudget_(decodeBudget) {}
    // Jobs share decodes through `cache` (and its budget).
    explicit ThumbnailRenderer(DecodeCache& cache) : decodeBudget_(cache.budget()), cache_(&cache) {}

    // Writes `output` (crash-safely, replacing any file there) into its folder, which must be there: a
    // folder that has gone (a patient renamed meanwhile) is never made again. quality is the JPEG
    // quality, 1 to 100. Throws PixorelError when the source cannot be loaded, is too large to decode
    // (even at 1/8 for a JPEG), cannot be rendered or the JPEG data cannot be made, and
    // std::system_error when the file system refuses (a missing folder among others).
    void render(const std::filesystem::path& source, const std::filesystem::path& output,
                std::int64_t maxDimension, int quality) const;

    // The size a width x height picture is written at: unchanged when its longer side is at most
    // maxDimension; otherwise the longer side becomes maxDimension and the other side is scaled in
    // proportion and rounded to the nearest pixel (at least 1).
    static std::pair<int, int> targetSize(int width, int height, std::int64_t maxDimension);

private:
    core::MemoryBudget& decodeBudget_;
    DecodeCache* cache_ = nullptr;
};

} // namespace orvane::pixorel
