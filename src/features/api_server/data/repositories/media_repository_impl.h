#pragma once
// Keeps a patient's photographs as plain files in the patient's folder, laid out as the storage layout
// says: the uploads under "<base>_<milliseconds><extension>" (that name is the media id; the base is
// shortened when the name or its derived names would not fit the file system), their edited versions
// under the same names, and the derived images, which DerivedImageLookup finds (and makes again when
// they are missing or outdated). Every answer reflects the folders at the time of the call. Nothing
// outside the source folder is ever touched, whatever the ids hold. An upload is stored under its patient's
// shared lock, in the patient folder found once it holds it: a rename, migration or deletion of that patient
// waits for it, and it for them. Uploads are staged while they arrive in a hidden folder at the top of the
// source folder, which no rename moves.
#include "core/async/keyed_async_mutex.h"
#include "core/async/keyed_shared_mutex.h"
#include "core/fs/folder_watch.h"
#include "core/fs/i_file_writer.h"
#include "core/storage/i_derived_image_maker.h"
#include "core/storage/storage_layout.h"
#include "core/time/date_time.h"
#include "features/api_server/data/derived/derived_image_lookup.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::api {

class MediaRepositoryImpl : public IMediaRepository {
public:
    MediaRepositoryImpl(settings::ISourceFolderRepository& sourceFolderRepository,
                        core::storage::IDerivedImageMaker& derivedImageMaker,
                        log::ILogRepository& logRepository, boost::asio::any_io_executor diskExecutor,
                        std::shared_ptr<const core::IFileWriter> fileWriter,
                        std::shared_ptr<core::FolderWatch> folderWatch, core::KeyedSharedMutex& patientLocks);

    boost::asio::awaitable<std::vector<MediaEntity>> listMedia(std::string userId,
                                                               std::string patientId) override;
    boost::asio::awaitable<std::filesystem::path> stagingFolder(std::string userId,
                                                                std::string patientId) override;
    boost::asio::awaitable<MediaEntity> uploadMedia(StagedMedia media, std::string mimeType,
                                                    std::string originalFileName, std::string patientId,
                                                    std::string userId) override;
    boost::asio::awaitable<MediaEntity> uploadEditedMedia(StagedMedia media, std::string mediaId,
                                                          std::string patientId, std::string userId) override;
    boost::asio::awaitable<void> deleteMedia(std::string userId, std::string patientId,
                                             std::string mediaId) override;
    boost::asio::awaitable<std::optional<core::FileHandle>>
    openThumbnail(std::string userId, std::string patientId, std::string mediaId) override;
    boost::asio::awaitable<std::optional<core::FileHandle>>
    openPreview(std::string userId, std::string patientId, std::string mediaId) override;
    boost::asio::awaitable<std::optional<core::FileHandle>> openRaw(std::string userId, std::string patientId,
                                                                    std::string mediaId) override;

    // The percent-decoded media id ("+" stays "+"); the id as received when it is not valid
    // percent-encoding of UTF-8 text.
    static std::string _decodeMediaId(const std::string& mediaId);
    // The capture date from a photograph's EXIF data, or nothing; throws when the data cannot be read.
    static std::optional<core::TimePoint> _extractDateFromExifBytes(std::string_view bytes);
    // "2008:05:30 15:56:01" as a local date and time; also any ISO-8601 date and time; else nothing.
    static std::optional<core::TimePoint> _parseExifDateTime(const std::string& text);
    // The milliseconds of a trailing "_<digits>" of the name without extension, when they fit 64 bits.
    static std::optional<std::int64_t> _extractTimestampFromFileName(const std::string& fileName);
    // That timestamp as a date; nothing without one. Throws GeneralError when it lies beyond the
    // representable range of dates (8,640,000,000,000,000 ms).
    static std::optional<core::TimePoint> _extractMediaDateFromFileName(const std::string& fileName);
    // "image/jpeg" for the storage layout's photographs; the system MIME table otherwise;
    // "application/octet-stream" for unknown extensions.
    static std::string _getMimeTypeFromFileName(const std::string& fileName);

private:
    using PatientFolders = DerivedImageLookup::PatientFolders;

    // The patient's folders, looked at on disk; throws NotFoundError when the user or the patient has
    // no folder.
    boost::asio::awaitable<std::shared_ptr<const PatientFolders>>
    _getPatientFolder(const std::string& userId, const std::string& patientId);
    // The date from the file name, else the modification time of `fallbackFile`.
    static core::TimePoint _getMediaDate(const std::string& fileName,
                                         const std::filesystem::path& fallbackFile);

    boost::asio::awaitable<MediaEntity> _uploadMedia(StagedMedia& media, const std::string& mimeType,
                                                     const std::string& originalFileName,
                                                     const std::string& patientId, const std::string& userId);
    boost::asio::awaitable<MediaEntity> _uploadEditedMedia(StagedMedia& media, const std::string& mediaId,
                                                           const std::string& patientId,
                                                           const std::string& userId);
    // The longest name a stored media may have: its thumbnail and preview names add their suffixes,
    // and every name must fit the file system's 255 bytes.
    static constexpr std::size_t kMaxFileNameBytes = 255;
    // The base of a stored name: the client's base, cut at a character boundary when the stored name
    // or a name derived from it would not fit kMaxFileNameBytes. The cut does not depend on the date
    // (room is kept for 13 digits of milliseconds, every date from 2001 to 2286), so one client name
    // always gives one base and the duplicate check holds for long names too. Nothing when even an
    // empty base would not fit (an extension of some 230 bytes).
    std::optional<std::string> _fitBase(std::string_view base, std::string_view extension,
                                        std::size_t timestampDigits) const;
    // The original's path in the patient's media folder, as openRaw finds it; nothing when the
    // id names no file of that folder. Whether a file is there is left to the caller.
    boost::asio::awaitable<std::optional<std::filesystem::path>>
    _originalPath(const std::string& userId, const std::string& patientId, const std::string& mediaId);
    // Awaits `work`; a failure is logged under the operation's name and passed on unchanged.
    template <class T>
    boost::asio::awaitable<T> _logged(const char* operation, boost::asio::awaitable<T>& work);
    void _logError(const char* operation, const std::exception_ptr& failure);
    // Commits the staged media as `file` in the patient's sub-folder `which` (a rename, through
    // `fileWriter_` on `diskExecutor_`), which the storage layout makes (only that last level) when
    // missing; when the commit fails, a folder made here is removed again (unless something else was put
    // in it).
    boost::asio::awaitable<void> _commitIntoFolder(const PatientFolders& folders,
                                                   core::storage::SubFolder which,
                                                   const std::filesystem::path& file, StagedMedia& media);
    // Makes the thumbnail and preview of a stored media from the stored file; a failure is logged, not
    // thrown. (One missing or outdated when asked for is made by DerivedImageLookup.)
    boost::asio::awaitable<void> _makeDerivedImages(const std::filesystem::path& stored,
                                                    const char* failureNotice);
    // Removes a folder made by a failed write when it is still empty; a failure to do so is logged.
    void _removeMadeFolder(const std::filesystem::path& folder);

    settings::ISourceFolderRepository& sourceFolderRepository_;
    core::storage::IDerivedImageMaker& derivedImageMaker_;
    log::ILogRepository& logRepository_;
    // Where photographs are committed (the file workers): never the app loop.
    boost::asio::any_io_executor diskExecutor_;
    std::shared_ptr<const core::IFileWriter> fileWriter_;
    // The patient folders' locks, shared with the patient and image processing repositories.
    core::KeyedSharedMutex& patientLocks_;
    // Uploads to one folder of photographs run their duplicate check and write one at a time.
    core::KeyedAsyncMutex uploadLocks_;
    // The patient folders found so far and the derived images answered lately.
    DerivedImageLookup derived_;
};

} // namespace orvane::api
