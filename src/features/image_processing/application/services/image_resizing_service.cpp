#include "features/image_processing/application/services/image_resizing_service.h"

namespace orvane::image_processing {

ImageResizingService::ImageResizingService(IImageResizerRepository& nativeResizer,
                                           IImageResizerRepository& softwareResizer)
    : nativeResizer_(nativeResizer), softwareResizer_(softwareResizer) {}

boost::asio::awaitable<void>
ImageResizingService::resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                            std::optional<std::string_view> bytes, std::string sourcePath,
                                            int maxHeight, int maxWidth) {
    const bool nativeDone = co_await nativeResizer_.resizeAndRotateToFile(outputPath, jpegQuality, bytes,
                                                                          sourcePath, maxHeight, maxWidth);
    if (!nativeDone) {
        co_await softwareResizer_.resizeAndRotateToFile(std::move(outputPath), jpegQuality, bytes,
                                                        std::move(sourcePath), maxHeight, maxWidth);
    }
}

} // namespace orvane::image_processing
