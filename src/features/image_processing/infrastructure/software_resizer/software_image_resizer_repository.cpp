#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"

#include "core/async/offload.h"
#include "core/errors/errors.h"
#include "core/fs/atomic_file.h"
#include "features/image_processing/infrastructure/software_resizer/image_decoder.h"
#include "features/image_processing/infrastructure/software_resizer/jpeg_codec.h"
#include "features/image_processing/infrastructure/software_resizer/pixel_operations.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace orvane::image_processing {

namespace fs = std::filesystem;

SoftwareImageResizerRepository::SoftwareImageResizerRepository(boost::asio::any_io_executor workers,
                                                               core::MemoryBudget& decodeBudget)
    : workers_(std::move(workers)), decodeBudget_(decodeBudget) {}

boost::asio::awaitable<bool>
SoftwareImageResizerRepository::resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                                      std::optional<std::string_view> bytes,
                                                      std::string sourcePath, int maxHeight, int maxWidth) {
    try {
        // The job owns copies of its arguments; `bytes` stays valid because the caller waits for us.
        // GCC12-WORKAROUND: coroutine temporaries. The job is a named local: g++ 12 destroys a lambda
        // temporary of a co_await expression twice.
        auto job = [=, this] {
            _resizeAndRotateToFileNow(outputPath, jpegQuality, bytes, sourcePath, maxHeight, maxWidth);
        };
        co_await core::offload(workers_, std::move(job));
        co_return true;
    } catch (...) {
        // Not logged: a photograph this resizer cannot read (a damaged upload) is no error of the
        // server; it simply gets no derived images.
        co_return false;
    }
}

void SoftwareImageResizerRepository::_resizeAndRotateToFileNow(const std::string& outputPath, int jpegQuality,
                                                               std::optional<std::string_view> bytes,
                                                               const std::string& sourcePath, int maxHeight,
                                                               int maxWidth) const {
    const int angle = _computeRotationDegrees(sourcePath);
    // The source holds the job's memory reservation until the file is written.
    const DecodedRaster source = _obtainSourceImage(bytes, sourcePath);
    const RasterImage result = _resizeAndRotateImage(source.image, maxWidth, maxHeight, angle);
    // Into the folder as it is: one that has gone (a patient renamed or deleted meanwhile) is a failure,
    // never made again here.
    core::writeFileAtomically(fs::path(outputPath), JpegCodec::encode(result, jpegQuality));
}

int SoftwareImageResizerRepository::_computeRotationDegrees(const std::string& sourcePath) const {
    std::error_code error;
    if (!fs::exists(sourcePath, error)) {
        return 0;
    }
    return exifHelper_.getRotationToApply(sourcePath);
}

DecodedRaster SoftwareImageResizerRepository::_obtainSourceImage(std::optional<std::string_view> bytes,
                                                                 const std::string& sourcePath) const {
    if (bytes) {
        auto image = ImageDecoder::decode(*bytes, decodeBudget_);
        if (!image) {
            throw core::StateError("Failed to decode cached image");
        }
        return std::move(*image);
    }
    const std::string content = core::readWholeFile(sourcePath);
    auto image = ImageDecoder::decode(content, decodeBudget_);
    if (!image) {
        throw core::StateError("Failed to decode image: " + sourcePath);
    }
    return std::move(*image);
}

RasterImage SoftwareImageResizerRepository::_resizeAndRotateImage(const RasterImage& image, int maxWidth,
                                                                  int maxHeight, int angle) {
    return _applyRotation(_resizeImage(image, maxWidth, maxHeight), angle);
}

RasterImage SoftwareImageResizerRepository::_resizeImage(const RasterImage& image, int maxWidth,
                                                         int maxHeight) {
    if (image.width <= maxWidth && image.height <= maxHeight) {
        return image;
    }
    const double scale =
        std::min(static_cast<double>(maxWidth) / image.width, static_cast<double>(maxHeight) / image.height);
    // std::lround rounds halves away from zero.
    const long width = std::lround(image.width * scale);
    const long height = std::lround(image.height * scale);
    return PixelOperations::resizeNearest(image, static_cast<int>(width), static_cast<int>(height));
}

RasterImage SoftwareImageResizerRepository::_applyRotation(RasterImage image, int angle) {
    int normalized = angle % 360;
    if (normalized < 0) {
        normalized += 360;
    }
    switch (normalized) {
    case 90:
        return PixelOperations::rotateCounterClockwise(std::move(image));
    case 180:
        return PixelOperations::rotateHalfTurn(std::move(image));
    case 270:
        return PixelOperations::rotateClockwise(std::move(image));
    default:
        return image;
    }
}

} // namespace orvane::image_processing
