#pragma once
// Makes one derived JPEG: asks the native resizer first and, when it does not report success, the
// portable one. A derived image written is dated by the last change of its source as it was before the
// source was read (the source's ctime becomes the derived image's modification time): a derived image
// dated before its source's last change was made from an earlier photograph (one replaced by hand, or
// rewritten while it was being read), and is made again where it is asked for.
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
