#pragma once
// Remakes the thumbnails, the previews or both for every photograph under the source folder
// (optionally only the missing ones), reporting progress on a broadcast source that views on other
// threads can listen to; cancellable. Also counts the photographs and the missing derived images.
// Runs on the app loop (call it there); the pixel work happens in the resizers, on the image workers.
#include "features/image_processing/domain/i_image_processing_repository.h"
#include "features/image_processing/domain/i_regeneration_service.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <string>
#include <vector>

namespace orvane::image_processing {

class RegenerationService : public IRegenerationService {
public:
    RegenerationService(settings::ISourceFolderRepository& sourceFolderRepository,
                        IImageProcessingRepository& imageProcessingRepository,
                        log::ILogRepository& logRepository, boost::asio::any_io_executor loop);

    std::shared_ptr<core::Broadcast<RegenerationProgressEntity>>
    regenerateAllImages(RegenerationType type, bool missingOnly) override;
    boost::asio::awaitable<void> cancel() override;
    boost::asio::awaitable<RegenerationStats> getRegenerationStats(RegenerationType type) override;

private:
    using ProgressChannel = core::Broadcast<RegenerationProgressEntity>;
    // One pass of regeneration. Touched only on the app loop.
    struct Run {
        std::shared_ptr<ProgressChannel> channel = std::make_shared<ProgressChannel>();
        bool cancelRequested = false;
    };

    boost::asio::awaitable<void> _regenerateAllImagesAsync(std::shared_ptr<Run> run, RegenerationType type,
                                                           bool missingOnly);
    // `run` is null for the scan made for the statistics, which is never cut short.
    boost::asio::awaitable<std::vector<std::string>> _scanAllImageFiles(const std::string& sourceFolder,
                                                                        std::shared_ptr<Run> run);
    std::vector<std::string> _filterMissingTargets(const std::vector<std::string>& paths,
                                                   RegenerationType type) const;
    bool _isMissingForType(const std::string& path, RegenerationType type) const;
    std::int64_t _countMissingOutputs(const std::vector<std::string>& paths, RegenerationType type) const;
    // Ends the channel and completes once every listener has been told.
    boost::asio::awaitable<void> _closeAndWaitForListeners(ProgressChannel& channel);

    settings::ISourceFolderRepository& sourceFolderRepository_;
    IImageProcessingRepository& imageProcessingRepository_;
    log::ILogRepository& logRepository_;
    boost::asio::any_io_executor loop_;
    std::shared_ptr<Run> currentRun_;
};

} // namespace orvane::image_processing
