#pragma once
// Where the thumbnail and the preview of a photograph live and what they are called, and making
// them: the thumbnail (fits 400 x 400, quality 75) always before the preview (fits 1920 x 1920,
// quality 90), through the image resizing service. A photograph of a patient folder is made for under
// that patient's shared lock, in the folder the patient has then: a patient renamed meanwhile gets them
// in its new folder, one deleted gets none, and no patient folder is ever made again here.
#include "core/async/keyed_shared_mutex.h"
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
    // "IMG_1.JPG" gives "IMG_1_thumb.JPG": the extension is kept as it is, whatever the content.
    std::string getThumbnailFileName(const std::string& name) const override;
    std::string getPreviewFileName(const std::string& name) const override;
    // ".../<patient>/medias/x.jpg" (or ".../<patient>/edited/x.jpg") gives ".../<patient>/thumb/x_thumb.jpg".
    std::string getThumbnailPathFromMediaPath(const std::string& path) const override;
    std::string getPreviewPathFromMediaPath(const std::string& path) const override;

private:
    boost::asio::awaitable<void> _generate(std::optional<std::string_view> bytes,
                                           const std::string& mediaPath, RegenerationType type);
    // Makes one derived image at `outputPath`, whose folder (a patient's "thumb" or "preview") is made
    // here when missing, the last level only.
    boost::asio::awaitable<void> _makeDerived(const std::string& outputPath, int quality, int box,
                                              std::optional<std::string_view> bytes,
                                              const std::string& sourcePath);

    log::ILogRepository& logRepository_;
    ImageResizingService& resizingService_;
    core::KeyedSharedMutex& patientLocks_;
};

} // namespace orvane::image_processing
