#pragma once
// Where the thumbnail and the preview of a photograph go, and making them.
#include "core/storage/i_derived_image_maker.h"
#include "features/image_processing/domain/regeneration_type.h"

#include <string>

namespace orvane::image_processing {

class IImageProcessingRepository : public core::storage::IDerivedImageMaker {
public:
    virtual std::string getThumbnailFileName(const std::string& name) const = 0;
    virtual std::string getPreviewFileName(const std::string& name) const = 0;
    virtual std::string getThumbnailPathFromMediaPath(const std::string& path) const = 0;
    virtual std::string getPreviewPathFromMediaPath(const std::string& path) const = 0;
};

} // namespace orvane::image_processing
