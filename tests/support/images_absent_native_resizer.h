#pragma once
// Stands in for the native resizer in tests that want the portable resizer alone: it answers false at
// once, so the portable resizer does the work.
#include "features/image_processing/domain/i_image_resizer_repository.h"

namespace orvane::image_processing {

class AbsentNativeImageResizer : public IImageResizerRepository {
public:
    boost::asio::awaitable<bool> resizeAndRotateToFile(std::string, int, std::optional<std::string_view>,
                                                       std::string, int, int) override {
        co_return false;
    }
};

} // namespace orvane::image_processing
