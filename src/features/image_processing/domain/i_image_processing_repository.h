#pragma once
// Where the thumbnail and the preview of a photograph go, and making them.
#include "features/image_processing/domain/regeneration_type.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::image_processing {

class IImageProcessingRepository {
public:
    virtual ~IImageProcessingRepository() = default;
    // `bytes` is the photograph's content when the caller holds it; it must stay valid until completion.
    virtual boost::asio::awaitable<void>
    generateThumbnailAndPreview(std::optional<std::string_view> bytes, std::string mediaPath,
                                RegenerationType type = RegenerationType::both) = 0;
    virtual std::string getThumbnailFileName(const std::string& name) const = 0;
    virtual std::string getPreviewFileName(const std::string& name) const = 0;
    virtual std::string getThumbnailPathFromMediaPath(const std::string& path) const = 0;
    virtual std::string getPreviewPathFromMediaPath(const std::string& path) const = 0;
};

} // namespace orvane::image_processing
