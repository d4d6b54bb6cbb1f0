#pragma once
// The resizer that works everywhere: decodes a photograph, shrinks it with nearest-neighbour sampling
// to fit a box (never enlarging), gives it the extra turn the EXIF helper asks for and writes it as a
// JPEG file. All of that runs on the image workers; the calling loop only waits. The decode reserves
// the job's memory from the workers' budget first and refuses a picture too large for it. Never fails:
// every problem answers false, and nothing is logged.
#include "core/async/memory_budget.h"
#include "features/image_processing/domain/i_image_resizer_repository.h"
#include "features/image_processing/infrastructure/exif/image_processing_exif_helper.h"
#include "features/image_processing/infrastructure/software_resizer/raster_image.h"

#include <boost/asio/any_io_executor.hpp>

namespace orvane::image_processing {

class SoftwareImageResizerRepository : public IImageResizerRepository {
public:
    // `workers` runs the decoding, resizing, turning and encoding; `decodeBudget` bounds the memory of
    // the jobs that run there at once (the image workers' budget, shared with the native plug-in).
    SoftwareImageResizerRepository(boost::asio::any_io_executor workers, core::MemoryBudget& decodeBudget);

    boost::asio::awaitable<bool> resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                                       std::optional<std::string_view> bytes,
                                                       std::string sourcePath, int maxHeight,
                                                       int maxWidth) override;

private:
    // The whole job, run on a worker; throws on any failure.
    void _resizeAndRotateToFileNow(const std::string& outputPath, int jpegQuality,
                                   std::optional<std::string_view> bytes, const std::string& sourcePath,
                                   int maxHeight, int maxWidth) const;
    int _computeRotationDegrees(const std::string& sourcePath) const;
    DecodedRaster _obtainSourceImage(std::optional<std::string_view> bytes,
                                     const std::string& sourcePath) const;
    static RasterImage _resizeAndRotateImage(const RasterImage& image, int maxWidth, int maxHeight,
                                             int angle);
    static RasterImage _resizeImage(const RasterImage& image, int maxWidth, int maxHeight);
    static RasterImage _applyRotation(RasterImage image, int angle);

    boost::asio::any_io_executor workers_;
    core::MemoryBudget& decodeBudget_;
    ImageProcessingExifHelper exifHelper_;
};

} // namespace orvane::image_processing
