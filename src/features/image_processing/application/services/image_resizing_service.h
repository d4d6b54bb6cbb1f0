#pragma once
// Makes one derived JPEG: asks the native resizer first and, when it does not report success, the
// portable one. Whether the portable one succeeded is not looked at; the resizers leave their own trace.
#include "features/image_processing/domain/i_image_resizer_repository.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::image_processing {

class ImageResizingService {
public:
    ImageResizingService(IImageResizerRepository& nativeResizer, IImageResizerRepository& softwareResizer);

    // `bytes` must stay valid until completion.
    boost::asio::awaitable<void> resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                                       std::optional<std::string_view> bytes,
                                                       std::string sourcePath, int maxHeight, int maxWidth);

private:
    IImageResizerRepository& nativeResizer_;
    IImageResizerRepository& softwareResizer_;
};

} // namespace orvane::image_processing
