#pragma once
// Keeps a patient's photographs as plain files in the patient's folder, laid out as the storage layout
// says: the uploads under "<base>_<milliseconds><extension>" (that name is the media id; the base is
// shortened when the name or its derived names would not fit the file system), their edited versions
// under the same names, and the derived images. Every answer reflects the
// folders at the time of the call (remembered patient folders and cached derived images are checked
// against the disk; that a media is still there, unchanged, is known from the kernel's reports of
// changes to its folder, read at the loop's next turn). A derived image that is missing (a full disk
// when it was due) or older than its photograph's last change (a photograph replaced by hand) is made
// again when it is asked for; when that fails, it is not answered with, and is tried again after a
// pause that doubles with each failure. Nothing outside the source folder is ever touched, whatever the
// ids hold. An upload is stored under its patient's shared lock, in the patient folder found once it
// holds it: a rename, migration or deletion of that patient waits for it, and it for them. Uploads are
// staged while they arrive in a hidden folder at the top of the source folder, which no rename moves.
#include "core/async/keyed_async_mutex.h"
#include "core/async/keyed_shared_mutex.h"
#include "core/fs/file_content_cache.h"
#include "core/fs/folder_watch.h"
#include "core/fs/i_file_writer.h"
#include "core/storage/i_derived_image_maker.h"
#include "core/storage/storage_layout.h"
#include "core/time/date_time.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
    boost::asio::awaitable<MediaEntity> uploadMedia(std::string_view bytes, std::string mimeType,
                                                    std::string originalFileName, std::string patientId,
                                                    std::string userId) override;
    boost::asio::awaitable<MediaEntity> uploadEditedMedia(std::string_view bytes, std::string mediaId,
                                                          std::string patientId, std::string userId) override;
    boost::asio::awaitable<std::optional<std::filesystem::path>>
    stagingFolder(std::string userId, std::string patientId) override;
    boost::asio::awaitable<MediaEntity> uploadStagedMedia(StagedMedia media, std::string mimeType,
                                                          std::string originalFileName, std::string patientId,
                                                          std::string userId) override;
    boost::asio::awaitable<MediaEntity> uploadStagedEditedMedia(StagedMedia media, std::string mediaId,
                                                                std::string patientId,
                                                                std::string userId) override;
    boost::asio::awaitable<void> deleteMedia(std::string userId, std::string patientId,
                                             std::string mediaId) override;
    boost::asio::awaitable<std::optional<std::string>> getThumbnail(std::string userId, std::string patientId,
                                                                    std::string mediaId) override;
    boost::asio::awaitable<std::optional<std::string>> getPreview(std::string userId, std::string patientId,
                                                                  std::string mediaId) override;
    boost::asio::awaitable<std::optional<std::string>> getRaw(std::string userId, std::string patientId,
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
    struct PatientFolders {
        std::filesystem::path patient;
        std::filesystem::path medias;
        std::filesystem::path edited;
        std::filesystem::path thumb;
        std::filesystem::path preview;
    };

    // The key of a remembered patient folder.
    static std::string _folderKey(std::string_view sourceFolder, std::string_view userId,
                                  std::string_view patientId);
    // The folders of a patient as remembered, given without any look at the disk; null when none are
    // remembered for that source folder. The caller looks again when it finds nothing there.
    std::shared_ptr<const PatientFolders>
    _rememberedPatientFolder(const std::optional<std::string>& sourceFolder, const std::string& userId,
                             const std::string& patientId) const;
    // The patient's folders, looked at on disk (the source folder and a remembered folder included);
    // throws NotFoundError when the user or the patient has no folder.
    boost::asio::awaitable<std::shared_ptr<const PatientFolders>>
    _getPatientFolder(const std::string& userId, const std::string& patientId);
    // The date from the file name, else the modification time of `fallbackFile`.
    static core::TimePoint _getMediaDate(const std::string& fileName,
                                         const std::filesystem::path& fallbackFile);

    // An upload's bytes: in memory, or staged in a temporary file (`staged` set, `bytes` empty).
    struct Content {
        std::string_view bytes;
        StagedMedia* staged = nullptr;
    };
    boost::asio::awaitable<MediaEntity> _uploadMedia(Content content, const std::string& mimeType,
                                                     const std::string& originalFileName,
                                                     const std::string& patientId, const std::string& userId);
    boost::asio::awaitable<MediaEntity> _uploadEditedMedia(Content content, const std::string& mediaId,
                                                           const std::string& patientId,
                                                           const std::string& userId);
    boost::asio::awaitable<std::optional<std::string>> _getDerived(bool thumbnail, const std::string& userId,
                                                                   const std::string& patientId,
                                                                   const std::string& mediaId);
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
    // The original's path in the patient's media folder, as getRaw and openRaw find it; nothing when the
    // id names no file of that folder. Whether a file is there is left to the caller.
    boost::asio::awaitable<std::optional<std::filesystem::path>>
    _originalPath(const std::string& userId, const std::string& patientId, const std::string& mediaId);
    // A derived image's path, the file it is made from (the edited version when there is one, else the
    // upload) with the mark and the last change that file was seen with (no mark when it is looked at
    // every time).
    struct DerivedImage {
        std::string path;
        std::string source;
        core::FolderWatch::Mark media;
        std::int64_t sourceChanged = 0;
    };
    // Where the derived image is when the media exists (edited or uploaded), as getThumbnail and
    // getPreview find it; nothing otherwise.
    boost::asio::awaitable<std::optional<DerivedImage>> _derivedImage(bool thumbnail,
                                                                      const std::string& userId,
                                                                      const std::string& patientId,
                                                                      const std::string& mediaId);
    // Where the thumbnail (or preview) of media `id` is in `folders`; nothing for an id that names no file.
    std::optional<std::string> _derivedPathIn(const PatientFolders& folders, bool thumbnail,
                                              const std::string& id) const;
    // The derived image at `path` when its media was seen with it and neither has changed since: no look
    // at the media's folder. Nothing otherwise.
    std::optional<core::FileHandle> _openKnownDerived(const std::string& path);
    // The derived image ready to be answered with, as openThumbnail and openPreview give it.
    boost::asio::awaitable<std::optional<core::FileHandle>> _openDerived(bool thumbnail,
                                                                         const std::string& userId,
                                                                         const std::string& patientId,
                                                                         const std::string& mediaId);
    // The derived image when it is there and was made from its source as it is now.
    std::optional<core::FileHandle> _openCurrent(const DerivedImage& derived);
    // Makes the derived image again from its source and opens it; nothing when that fails, or when it
    // failed lately for the same source and its pause has not ended.
    boost::asio::awaitable<std::optional<core::FileHandle>> _remakeDerived(bool thumbnail,
                                                                           const DerivedImage& derived);
    // Awaits `work`; a failure is logged under the operation's name and passed on unchanged.
    template <class T>
    boost::asio::awaitable<T> _logged(const char* operation, boost::asio::awaitable<T>& work);
    void _logError(const char* operation, const std::exception_ptr& failure);
    // Writes through `fileWriter_` on `diskExecutor_` and resumes here once the file is on disk.
    boost::asio::awaitable<void> _writeFile(const std::filesystem::path& path, std::string_view bytes);
    // Writes the content to `file` in the patient's sub-folder `which` (staged content is renamed there),
    // which the storage layout makes (only that last level) when missing; when the write fails, a folder
    // made here is removed again (unless something else was put in it).
    boost::asio::awaitable<void> _writeIntoFolder(const PatientFolders& folders,
                                                  core::storage::SubFolder which,
                                                  const std::filesystem::path& file, Content content);
    // Makes the thumbnail and preview (or the one `type` names) of a stored media, from `content` or,
    // without it, from the stored file; a failure is logged, not thrown. Every derived image is made
    // here, after an upload and when asked for.
    boost::asio::awaitable<void>
    _makeDerivedImages(std::optional<Content> content, const std::filesystem::path& stored,
                       const char* failureNotice,
                       core::storage::DerivedImages type = core::storage::DerivedImages::both);
    // Removes a folder made by a failed write when it is still empty; a failure to do so is logged.
    void _removeMadeFolder(const std::filesystem::path& folder);

    settings::ISourceFolderRepository& sourceFolderRepository_;
    core::storage::IDerivedImageMaker& derivedImageMaker_;
    log::ILogRepository& logRepository_;
    // Where photographs are written and read whole (the file workers): never the app loop.
    boost::asio::any_io_executor diskExecutor_;
    std::shared_ptr<const core::IFileWriter> fileWriter_;
    std::shared_ptr<core::FolderWatch> folderWatch_;
    // The patient folders' locks, shared with the patient and image processing repositories.
    core::KeyedSharedMutex& patientLocks_;
    // Uploads to one folder of photographs run their duplicate check and write one at a time.
    core::KeyedAsyncMutex uploadLocks_;
    // Thumbnails and previews served lately (a grid of thumbnails is fetched again and again).
    core::FileContentCache derivedImages_{32u << 20, 2u << 20};
    // Derived images answered lately, by path, with the mark of their media and their own identity then.
    // The identity ties the mark to the folder it was seen in: a patient folder moved away and replaced
    // by another one is not reported to the watch of its folder of photographs, but its derived image there
    // is then another file.
    struct KnownDerived {
        core::FolderWatch::Mark media;
        core::FileIdentity identity;
    };
    std::unordered_map<std::string, KnownDerived> knownDerived_;
    // Derived images being made again at a request: a grid asking twice for one makes it once.
    core::KeyedAsyncMutex remakeLocks_;
    // Derived images that could not be made again lately, by path: not tried again for the same source
    // before `retryAt`.
    struct FailedRemake {
        std::int64_t sourceChanged = 0;
        std::chrono::steady_clock::time_point retryAt;
        std::chrono::steady_clock::duration pause{};
    };
    std::unordered_map<std::string, FailedRemake> failedRemakes_;
    // Patient folders found so far, by source folder, user id and patient id (see _folderKey).
    std::unordered_map<std::string, std::shared_ptr<const PatientFolders>> patientFolders_;
};

} // namespace orvane::api
