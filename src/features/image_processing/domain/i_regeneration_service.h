#pragma once
// Remaking the thumbnails and/or previews of every photograph under the source folder.
#include "core/async/broadcast.h"
#include "features/image_processing/domain/regeneration_progress_entity.h"
#include "features/image_processing/domain/regeneration_type.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace orvane::image_processing {

struct RegenerationStats {
    std::int64_t totalImages = 0;
    std::int64_t missingCount = 0;
    bool operator==(const RegenerationStats&) const = default;
};

class IRegenerationService {
public:
    virtual ~IRegenerationService() = default;
    // Starts a run and returns its progress source at once: progress values, at most one error, then the end.
    virtual std::shared_ptr<core::Broadcast<RegenerationProgressEntity>>
    regenerateAllImages(RegenerationType type, bool missingOnly) = 0;
    // Cancels the current run; completes once its end has reached its listeners.
    virtual boost::asio::awaitable<void> cancel() = 0;
    virtual boost::asio::awaitable<RegenerationStats> getRegenerationStats(RegenerationType type) = 0;
};

} // namespace orvane::image_processing
