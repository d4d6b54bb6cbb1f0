#pragma once
// Where the thumbnail and the preview of a photograph live and what they are called, and making
// them: the thumbnail (fits 400 x 400, quality 75) always before the preview (fits 1920 x 1920,
// quality 90), through the image resizing service. A photograph of a patient folder is made for under
// that patient's shared lock, in the folder the patient has then: a patient renamed meanwhile gets them
// in its new folder, one deleted gets none, and no patient folder is ever made again here.
#include "core/async/keyed_shared_mutex.h"
#include "core/storage/storage_layout.h"
#include "features/image_processing/application/services/image_resizing_service.h"
#include "features/image_processing/domain/i_image_processing_repository.h"
#include "features/log/domain/i_log_repository.h"

namespace orvane::image_processing {

class ImageProcessingRepositoryImpl : public IImageProcessingRepository {
public:
    // `patientLocks` are the patient folders' locks, shared with the patient and media repositories.
    ImageProcessingRepositoryImpl(log::ILogRepository& logRepository, ImageResizingService& resizingService,
                                  core::KeyedSharedMutex& patientLocks);

    boost::asio::awaitable<void>
    generateThumbnailAndPreview(std::optional<std::string_view> bytes, std::string mediaPath,
                                RegenerationType type = RegenerationType::both) override;
    // The storage layout's names of the derived images.
    std::string getThumbnailFileName(const std::string& name) const override;
    std::string getPreviewFileName(const std::string& name) const override;
    // The storage layout's places: beside the photograph's folder, in its patient folder.
    std::string getThumbnailPathFromMediaPath(const std::string& path) const override;
    std::string getPreviewPathFromMediaPath(const std::string& path) const override;

private:
    boost::asio::awaitable<void> _generate(std::optional<std::string_view> bytes,
                                           const std::string& mediaPath, RegenerationType type);
    // Makes one derived image at `outputPath`, in `folder` of the photograph's patient folder, which the
    // storage layout makes when missing (the last level only).
    boost::asio::awaitable<void> _makeDerived(core::storage::SubFolder folder, const std::string& outputPath,
                                              int quality, int box, std::optional<std::string_view> bytes,
                                              const std::string& sourcePath);

    log::ILogRepository& logRepository_;
    ImageResizingService& resizingService_;
    core::KeyedSharedMutex& patientLocks_;
};

} // namespace orvane::image_processing
