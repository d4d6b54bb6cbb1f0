#pragma once
// A patient's photographs as plain files. User ids are percent-decoded, patient ids as received,
// media ids still percent-encoded.
#include "core/fs/file_handle.h"
#include "features/api_server/domain/entities/entities.h"
#include "features/api_server/domain/entities/staged_media.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::api {

class IMediaRepository {
public:
    virtual ~IMediaRepository() = default;
    // Newest first.
    virtual boost::asio::awaitable<std::vector<MediaEntity>> listMedia(std::string userId,
                                                                       std::string patientId) = 0;
    // Where an upload to this patient stages its bytes while they arrive (a hidden folder at the top
    // of the source folder, on the file system of the photographs, which no rename of the patient
    // moves). Throws core::NotFoundError when the user folder or the patient is missing, and what else
    // keeps a staging place from being had (logged).
    virtual boost::asio::awaitable<std::filesystem::path> stagingFolder(std::string userId,
                                                                        std::string patientId) = 0;
    // Stores an upload's staged bytes as a new photograph of the patient, or as the edited version of
    // one: the staged file becomes the stored one (or is removed when the upload fails).
    virtual boost::asio::awaitable<MediaEntity> uploadMedia(StagedMedia media, std::string mimeType,
                                                            std::string originalFileName,
                                                            std::string patientId, std::string userId) = 0;
    virtual boost::asio::awaitable<MediaEntity>
    uploadEditedMedia(StagedMedia media, std::string mediaId, std::string patientId, std::string userId) = 0;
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
