#pragma once
// A patient's photographs as plain files. User ids are percent-decoded, patient ids as received,
// media ids still percent-encoded. Byte views passed in must stay valid until the call completes.
#include "core/fs/file_handle.h"
#include "features/api_server/domain/entities/entities.h"
#include "features/api_server/domain/entities/staged_media.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::api {

class IMediaRepository {
public:
    virtual ~IMediaRepository() = default;
    // Newest first.
    virtual boost::asio::awaitable<std::vector<MediaEntity>> listMedia(std::string userId,
                                                                       std::string patientId) = 0;
    virtual boost::asio::awaitable<MediaEntity> uploadMedia(std::string_view bytes, std::string mimeType,
                                                            std::string originalFileName,
                                                            std::string patientId, std::string userId) = 0;
    virtual boost::asio::awaitable<MediaEntity> uploadEditedMedia(std::string_view bytes, std::string mediaId,
                                                                  std::string patientId,
                                                                  std::string userId) = 0;
    // Where an upload to this patient may stage its bytes while they arrive (a hidden folder at the top
    // of the source folder, on the file system of the photographs, which no rename of the patient
    // moves). Throws core::NotFoundError when the user folder or the patient is missing; nothing when
    // no staging place can be had for another reason.
    virtual boost::asio::awaitable<std::optional<std::filesystem::path>>
    stagingFolder(std::string userId, std::string patientId) = 0;
    // uploadMedia and uploadEditedMedia for bytes already staged: the same checks, names and failures;
    // the staged file becomes the stored one (or is removed when the upload fails).
    virtual boost::asio::awaitable<MediaEntity> uploadStagedMedia(StagedMedia media, std::string mimeType,
                                                                  std::string originalFileName,
                                                                  std::string patientId,
                                                                  std::string userId) = 0;
    virtual boost::asio::awaitable<MediaEntity> uploadStagedEditedMedia(StagedMedia media,
                                                                        std::string mediaId,
                                                                        std::string patientId,
                                                                        std::string userId) = 0;
    virtual boost::asio::awaitable<void> deleteMedia(std::string userId, std::string patientId,
                                                     std::string mediaId) = 0;
    // A media's thumbnail, preview or uploaded file, opened rather than read: answers send them without
    // a copy in memory, and tell by their identity whether a client's copy is still current. Nothing
    // when the media (or its derived image) is not there.
    virtual boost::asio::awaitable<std::optional<core::FileHandle>>
    openThumbnail(std::string userId, std::string patientId, std::string mediaId) = 0;
    virtual boost::asio::awaitable<std::optional<core::FileHandle>>
    openPreview(std::string userId, std::string patientId, std::string mediaId) = 0;
    virtual boost::asio::awaitable<std::optional<core::FileHandle>>
    openRaw(std::string userId, std::string patientId, std::string mediaId) = 0;
};

} // namespace orvane::api
