#pragma once
// One resizer: reads a photograph, turns it upright, shrinks it into a box and writes a JPEG file.
// Answers true when the output file was written; never fails.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::image_processing {

class IImageResizerRepository {
public:
    virtual ~IImageResizerRepository() = default;
    virtual boost::asio::awaitable<bool> resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                                               std::optional<std::string_view> bytes,
                                                               std::string sourcePath, int maxHeight,
                                                               int maxWidth) = 0;
};

} // namespace orvane::image_processing
