#include "features/api_server/data/repositories/media_repository_impl.h"

#include "core/async/offload.h"
#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/atomic_file.h"
#include "core/fs/file_handle.h"
#include "core/fs/safe_paths.h"
#include "core/imaging/exif_reader.h"
#include "core/storage/storage_layout.h"
#include "core/text/ascii.h"
#include "core/text/percent_decoding.h"
#include "core/text/utf8.h"
#include "features/api_server/domain/constants/supported_media_extensions.h"

#include <QMimeDatabase>
#include <QString>

#include <algorithm>
#include <charconv>
#include <exception>

// GCC12-WORKAROUND: false warning. -Wmismatched-new-delete for the frames of the larger Asio
// coroutines below in optimised builds: the frame's allocation and release do match.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace orvane::api {

namespace fs = std::filesystem;
using core::storage::StorageLayout;
using core::storage::SubFolder;

namespace {

constexpr std::string_view kClassName = "[DEBUG] MediaRepositoryImpl: ";
// The latest date a timestamp may name: 100,000,000 days after the epoch.
constexpr std::int64_t kMaxMilliseconds = 8'640'000'000'000'000;

// The text after the last "/" ("\" is an ordinary character in a file name here).
std::string_view lastPathComponent(std::string_view name) {
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The extension of a file name: from its last "." on; none when that "." is the first character.
std::size_t extensionStart(std::string_view fileName) {
    auto dot = fileName.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? fileName.size() : dot;
}

std::string_view extensionOf(std::string_view fileName) {
    return fileName.substr(extensionStart(fileName));
}

std::string_view withoutExtension(std::string_view fileName) {
    return fileName.substr(0, extensionStart(fileName));
}

// Whether a file (or a link to one) is at `path`. Other failures than absence pass through.
bool isFile(const fs::path& path) {
    return fs::is_regular_file(path);
}

} // namespace

MediaRepositoryImpl::MediaRepositoryImpl(settings::ISourceFolderRepository& sourceFolderRepository,
                                         core::storage::IDerivedImageMaker& derivedImageMaker,
                                         log::ILogRepository& logRepository,
                                         boost::asio::any_io_executor diskExecutor,
                                         std::shared_ptr<const core::IFileWriter> fileWriter,
                                         std::shared_ptr<core::FolderWatch> folderWatch,
                                         core::KeyedSharedMutex& patientLocks)
    : sourceFolderRepository_(sourceFolderRepository), derivedImageMaker_(derivedImageMaker),
      logRepository_(logRepository), diskExecutor_(std::move(diskExecutor)),
      fileWriter_(std::move(fileWriter)), folderWatch_(std::move(folderWatch)), patientLocks_(patientLocks) {}

boost::asio::awaitable<void> MediaRepositoryImpl::_writeFile(const fs::path& path, std::string_view bytes) {
    // Writing and flushing a photograph to disk takes milliseconds (a 50 MB upload, a few hundred): the
    // app loop serves other requests meanwhile.
    // Captured by reference: this frame outlives the work it waits for.
    co_await core::offload(diskExecutor_, [this, &path, bytes] { fileWriter_->writeFile(path, bytes); });
}

boost::asio::awaitable<void> MediaRepositoryImpl::_writeIntoFolder(const PatientFolders& folders,
                                                                   SubFolder which, const fs::path& file,
                                                                   Content content) {
    // Only the last level: a patient folder that has gone (or a source folder that is not mounted) is
    // never made again by a write below it.
    const bool made = StorageLayout::makeSubFolder(folders.patient, which);
    try {
        if (content.staged != nullptr) {
            // Captured by reference: this frame outlives the work it waits for.
            co_await core::offload(diskExecutor_,
                                   [&file, staged = content.staged] { staged->file.commitAs(file); });
        } else {
            co_await _writeFile(file, content.bytes);
        }
    } catch (...) {
        // A full disk must not leave an empty folder behind that no upload has filled.
        if (made) {
            _removeMadeFolder(StorageLayout::subFolderOf(folders.patient, which));
        }
        throw;
    }
}

void MediaRepositoryImpl::_removeMadeFolder(const fs::path& folder) {
    std::error_code ec;
    // remove() takes away an empty folder only: what another request has put in it meanwhile stays.
    if (!fs::remove(folder, ec) && ec && ec != std::errc::directory_not_empty) {
        logRepository_.logWarning(std::string(kClassName) + "Could not remove " + folder.string() +
                                  " after a failed write: " + ec.message());
    }
}

// ---- Public operations: each logs its failure and passes it on unchanged.

boost::asio::awaitable<std::vector<MediaEntity>> MediaRepositoryImpl::listMedia(std::string userId,
                                                                                std::string patientId) {
    try {
        auto folders = co_await _getPatientFolder(userId, patientId);
        std::vector<MediaEntity> media;
        if (!fs::is_directory(folders->medias)) {
            co_return media;
        }
        for (const auto& entry : fs::directory_iterator(folders->medias)) {
            auto name = entry.path().filename().string();
            std::error_code ec;
            // is_regular_file follows links: a link to a file counts as the file.
            if (!StorageLayout::isPhotographFileName(name) || !entry.is_regular_file(ec)) {
                continue;
            }
            auto size = static_cast<std::int64_t>(fs::file_size(entry.path()));
            media.push_back(
                MediaEntity{name, _getMimeTypeFromFileName(name), size, _getMediaDate(name, entry.path())});
        }
        std::stable_sort(media.begin(), media.end(), [](const MediaEntity& a, const MediaEntity& b) {
            return a.mediaDate > b.mediaDate;
        });
        co_return media;
    } catch (...) {
        _logError("listMedia", std::current_exception());
        throw;
    }
}

template <class T>
boost::asio::awaitable<T> MediaRepositoryImpl::_logged(const char* operation,
                                                       boost::asio::awaitable<T>& work) {
    std::exception_ptr failure;
    try {
        co_return co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    _logError(operation, failure);
    std::rethrow_exception(failure);
}

// GCC12-WORKAROUND: coroutine temporaries. The work is named before it is awaited through _logged.

boost::asio::awaitable<MediaEntity>
MediaRepositoryImpl::uploadMedia(std::string_view bytes, std::string mimeType, std::string originalFileName,
                                 std::string patientId, std::string userId) {
    auto work = _uploadMedia(Content{bytes}, mimeType, originalFileName, patientId, userId);
    co_return co_await _logged("uploadMedia", work);
}

boost::asio::awaitable<MediaEntity>
MediaRepositoryImpl::uploadStagedMedia(StagedMedia media, std::string mimeType, std::string originalFileName,
                                       std::string patientId, std::string userId) {
    auto work = _uploadMedia(Content{{}, &media}, mimeType, originalFileName, patientId, userId);
    co_return co_await _logged("uploadMedia", work);
}

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::uploadEditedMedia(std::string_view bytes,
                                                                           std::string mediaId,
                                                                           std::string patientId,
                                                                           std::string userId) {
    auto work = _uploadEditedMedia(Content{bytes}, mediaId, patientId, userId);
    co_return co_await _logged("uploadEditedMedia", work);
}

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::uploadStagedEditedMedia(StagedMedia media,
                                                                                 std::string mediaId,
                                                                                 std::string patientId,
                                                                                 std::string userId) {
    auto work = _uploadEditedMedia(Content{{}, &media}, mediaId, patientId, userId);
    co_return co_await _logged("uploadEditedMedia", work);
}

boost::asio::awaitable<std::optional<fs::path>> MediaRepositoryImpl::stagingFolder(std::string userId,
                                                                                   std::string patientId) {
    std::optional<fs::path> folder;
    try {
        co_await _getPatientFolder(userId, patientId);
        // Out of the patient folder, which a rename may move while the body arrives, and on the file
        // system of the photographs, so that storing is a rename. Only that last level is made.
        const auto sourceFolder =
            StorageLayout::existingSourceFolder(co_await sourceFolderRepository_.getSourceFolderPath());
        folder = StorageLayout::stagingFolderOf(sourceFolder);
        std::error_code ec;
        if (!StorageLayout::makeStagingFolder(sourceFolder, ec) && ec) {
            logRepository_.logWarning(std::string(kClassName) + "Cannot make the staging folder " +
                                      folder->string() + ": " + ec.message());
            folder.reset();
        }
    } catch (const core::NotFoundError&) {
        throw; // the upload cannot succeed: its body is dropped and the failure answered
    } catch (...) {
        // The upload then fails (or, should the patient appear meanwhile, succeeds) as one held in memory.
        logRepository_.logException(std::string(kClassName) + "No staging place for an upload",
                                    std::current_exception());
        folder.reset();
    }
    co_return folder;
}

boost::asio::awaitable<void> MediaRepositoryImpl::deleteMedia(std::string userId, std::string patientId,
                                                              std::string mediaId) {
    try {
        auto id = _decodeMediaId(mediaId);
        auto folders = co_await _getPatientFolder(userId, patientId);
        auto mediaFile = core::rootedChild(folders->medias, id);
        if (!mediaFile || !isFile(*mediaFile)) {
            co_return;
        }
        // remove() takes a link away, never what it points to.
        fs::remove(*mediaFile);
        auto thumbnail = core::rootedChild(folders->thumb, StorageLayout::thumbnailFileName(id));
        if (thumbnail && isFile(*thumbnail)) {
            fs::remove(*thumbnail);
        }
        auto preview = core::rootedChild(folders->preview, StorageLayout::previewFileName(id));
        if (preview && isFile(*preview)) {
            fs::remove(*preview);
        }
        // A request that follows at once must not find the media through what was seen before.
        folderWatch_->catchUp();
    } catch (...) {
        _logError("deleteMedia", std::current_exception());
        throw;
    }
}

boost::asio::awaitable<std::optional<std::string>>
MediaRepositoryImpl::getThumbnail(std::string userId, std::string patientId, std::string mediaId) {
    auto work = _getDerived(true, userId, patientId, mediaId);
    co_return co_await _logged("getThumbnail", work);
}

boost::asio::awaitable<std::optional<std::string>>
MediaRepositoryImpl::getPreview(std::string userId, std::string patientId, std::string mediaId) {
    auto work = _getDerived(false, userId, patientId, mediaId);
    co_return co_await _logged("getPreview", work);
}

boost::asio::awaitable<std::optional<std::string>>
MediaRepositoryImpl::getRaw(std::string userId, std::string patientId, std::string mediaId) {
    try {
        auto mediaFile = co_await _originalPath(userId, patientId, mediaId);
        if (!mediaFile) {
            co_return std::nullopt;
        }
        // An original may be hundreds of megabytes: it is read on the file workers while the app loop
        // serves others. Nothing (no regular file there) is an answer, not a failure.
        co_return co_await core::offload(diskExecutor_,
                                         [&mediaFile] { return core::readRegularFile(*mediaFile); });
    } catch (...) {
        _logError("getRaw", std::current_exception());
        throw;
    }
}

// ---- Opened files for answers: the lookups of getThumbnail, getPreview and getRaw, logged under
// their names.

// Thumbnails (30-70 KB) are answered from memory: measured, that beats open, sendfile and close. Larger
// derived images (previews of 300-700 KB) go out with sendfile, which saves copying them.
constexpr std::size_t kLargestAnsweredFromMemory = 128u << 10;
// Derived images remembered with their media (some 200 bytes each); past it, all are looked at again.
constexpr std::size_t kKnownDerivedLimit = 1u << 16;
// The pause after a derived image could not be made again at a request (a full disk, a photograph that
// cannot be decoded), doubled with each failure up to the longest: one that fails is not decoded again
// for every request of a grid, and one that failed for lack of space is made soon after space returns.
constexpr std::chrono::seconds kFirstRemakePause{1};
constexpr std::chrono::seconds kLongestRemakePause{64};

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::openThumbnail(std::string userId, std::string patientId, std::string mediaId) {
    auto work = _openDerived(true, userId, patientId, mediaId);
    co_return co_await _logged("getThumbnail", work);
}

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::openPreview(std::string userId, std::string patientId, std::string mediaId) {
    auto work = _openDerived(false, userId, patientId, mediaId);
    co_return co_await _logged("getPreview", work);
}

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::_openDerived(bool thumbnail, const std::string& userId, const std::string& patientId,
                                  const std::string& mediaId) {
    // A grid of thumbnails comes here hundreds of times a second: a derived image whose media was seen
    // with it is given with one look at the disk (its own), while nothing has changed.
    if (auto folders = _rememberedPatientFolder(co_await sourceFolderRepository_.getSourceFolderPath(),
                                                userId, patientId)) {
        if (auto path = _derivedPathIn(*folders, thumbnail, _decodeMediaId(mediaId))) {
            if (auto file = _openKnownDerived(*path)) {
                co_return file;
            }
        }
    }
    auto derived = co_await _derivedImage(thumbnail, userId, patientId, mediaId);
    if (!derived) {
        co_return std::nullopt;
    }
    auto file = _openCurrent(*derived);
    if (!file) {
        file = co_await _remakeDerived(thumbnail, *derived);
    }
    if (file && derived->media) {
        if (knownDerived_.size() >= kKnownDerivedLimit) {
            knownDerived_.clear();
        }
        knownDerived_.insert_or_assign(derived->path, KnownDerived{derived->media, file->identity});
    } else {
        knownDerived_.erase(derived->path);
    }
    co_return file;
}

std::optional<core::FileHandle> MediaRepositoryImpl::_openCurrent(const DerivedImage& derived) {
    auto file = derivedImages_.open(derived.path, kLargestAnsweredFromMemory);
    // Dated before its source's last change: made from an earlier photograph (see ImageResizingService).
    if (file && file->identity.modifiedNanoseconds < derived.sourceChanged) {
        return std::nullopt;
    }
    return file;
}

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::_remakeDerived(bool thumbnail, const DerivedImage& derived) {
    auto guard = co_await remakeLocks_.lock(derived.path);
    // Made meanwhile by the request this one waited for.
    if (auto file = _openCurrent(derived)) {
        co_return file;
    }
    const auto now = std::chrono::steady_clock::now();
    auto failed = failedRemakes_.find(derived.path);
    const bool failedBefore =
        failed != failedRemakes_.end() && failed->second.sourceChanged == derived.sourceChanged;
    if (failedBefore && now < failed->second.retryAt) {
        co_return std::nullopt;
    }
    // GCC12-WORKAROUND: coroutine temporaries. The path is named before the co_await.
    const fs::path source(derived.source);
    co_await _makeDerivedImages(std::nullopt, source,
                                thumbnail ? "Error making a missing or outdated thumbnail"
                                          : "Error making a missing or outdated preview",
                                thumbnail ? core::storage::DerivedImages::thumbnail
                                          : core::storage::DerivedImages::preview);
    auto file = _openCurrent(derived);
    if (file) {
        failedRemakes_.erase(derived.path);
        co_return file;
    }
    // (Looked up again: other remakes may have changed the map while this one was made.)
    failed = failedRemakes_.find(derived.path);
    const std::chrono::steady_clock::duration pause =
        failedBefore && failed != failedRemakes_.end()
            ? std::min<std::chrono::steady_clock::duration>(failed->second.pause * 2, kLongestRemakePause)
            : kFirstRemakePause;
    if (failedRemakes_.size() >= kKnownDerivedLimit) {
        failedRemakes_.clear();
    }
    failedRemakes_.insert_or_assign(
        derived.path, FailedRemake{derived.sourceChanged, std::chrono::steady_clock::now() + pause, pause});
    logRepository_.logWarning(
        std::string(kClassName) + (thumbnail ? "No thumbnail" : "No preview") + " could be made for " +
        derived.source + "; tried again in " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pause).count()) +
        " s at the earliest");
    co_return std::nullopt;
}

std::optional<core::FileHandle> MediaRepositoryImpl::_openKnownDerived(const std::string& path) {
    auto known = knownDerived_.find(path);
    if (known == knownDerived_.end() || *known->second.media) {
        return std::nullopt;
    }
    auto file = derivedImages_.open(path, kLargestAnsweredFromMemory);
    if (!file || file->identity != known->second.identity) {
        return std::nullopt;
    }
    return file;
}

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::openRaw(std::string userId, std::string patientId, std::string mediaId) {
    try {
        auto mediaFile = co_await _originalPath(userId, patientId, mediaId);
        // Opening and looking at the file is all that happens here: its bytes are sent from the
        // descriptor, never read into memory.
        co_return mediaFile ? core::openRegularFile(*mediaFile) : std::nullopt;
    } catch (...) {
        _logError("getRaw", std::current_exception());
        throw;
    }
}

boost::asio::awaitable<std::optional<fs::path>>
MediaRepositoryImpl::_originalPath(const std::string& userId, const std::string& patientId,
                                   const std::string& mediaId) {
    auto id = _decodeMediaId(mediaId);
    auto folders = co_await _getPatientFolder(userId, patientId);
    co_return core::rootedChild(folders->medias, id);
}

std::optional<std::string> MediaRepositoryImpl::_derivedPathIn(const PatientFolders& folders, bool thumbnail,
                                                               const std::string& id) const {
    const auto& folder = thumbnail ? folders.thumb : folders.preview;
    auto name = thumbnail ? StorageLayout::thumbnailFileName(id) : StorageLayout::previewFileName(id);
    return core::rootedChildText(folder, name);
}

boost::asio::awaitable<std::optional<MediaRepositoryImpl::DerivedImage>>
MediaRepositoryImpl::_derivedImage(bool thumbnail, const std::string& userId, const std::string& patientId,
                                   const std::string& mediaId) {
    auto id = _decodeMediaId(mediaId);
    // The remembered folder is given without a look at the disk, and finding the media shows that it is
    // still there. Only when the media is not found is the patient folder looked for again (it may have
    // been renamed). Paths are joined as text: building path objects cost more than the look at the
    // disk.
    auto folders =
        _rememberedPatientFolder(co_await sourceFolderRepository_.getSourceFolderPath(), userId, patientId);
    const bool remembered = folders != nullptr;
    if (!remembered) {
        folders = co_await _getPatientFolder(userId, patientId);
    }
    // The derived images are made from the edited version when there is one (as after an edited upload
    // and in the start-up repair), else from the upload: that file is the one they must follow.
    const fs::path* sourceFolder = nullptr;
    auto lookForMedia = [&] {
        sourceFolder = &folders->edited;
        auto edit = folderWatch_->look(folders->edited, id);
        if (edit.regularFile) {
            return edit;
        }
        sourceFolder = &folders->medias;
        return folderWatch_->look(folders->medias, id);
    };
    auto media = lookForMedia();
    if (!media.regularFile && remembered) {
        folders = co_await _getPatientFolder(userId, patientId);
        media = lookForMedia();
    }
    if (!media.regularFile) {
        co_return std::nullopt;
    }
    auto path = _derivedPathIn(*folders, thumbnail, id);
    auto source = core::rootedChildText(*sourceFolder, id);
    if (!path || !source) {
        co_return std::nullopt;
    }
    co_return DerivedImage{std::move(*path), std::move(*source), std::move(media.mark),
                           media.changedNanoseconds};
}

// ---- Steps

boost::asio::awaitable<void> MediaRepositoryImpl::_makeDerivedImages(std::optional<Content> content,
                                                                     const fs::path& stored,
                                                                     const char* failureNotice,
                                                                     core::storage::DerivedImages type) {
    try {
        // Staged content is read back from the stored file, a piece at a time where the decoder can.
        std::optional<std::string_view> bytes;
        if (content && content->staged == nullptr) {
            bytes = content->bytes;
        }
        co_await derivedImageMaker_.generateThumbnailAndPreview(bytes, stored.string(), type);
    } catch (...) {
        logRepository_.logException(std::string(kClassName) + failureNotice, std::current_exception());
    }
}

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::_uploadMedia(Content content,
                                                                      const std::string& mimeType,
                                                                      const std::string& originalFileName,
                                                                      const std::string& patientId,
                                                                      const std::string& userId) {
    if (!SupportedMediaExtensions::isMimeTypeSupported(mimeType)) {
        std::string supported;
        for (const auto& type : SupportedMediaExtensions::supportedMimeTypes()) {
            supported += (supported.empty() ? "" : ", ") + type;
        }
        throw core::ArgumentError("Unsupported mime type: " + mimeType +
                                  ". Supported mime types: " + supported);
    }
    if (originalFileName.empty()) {
        throw core::ArgumentError("originalFileName is required and cannot be empty");
    }
    // The client's name must end in one plain file name: "photos/", "..", or a name holding NUL is refused.
    // So is a name that is not UTF-8 text (Latin-1 from an old client): every later listing of the
    // patient would carry it into JSON.
    auto clientName = lastPathComponent(originalFileName);
    if (!core::isSingleFileName(clientName) || !core::isValidUtf8(originalFileName)) {
        throw core::ArgumentError("originalFileName is not a valid file name");
    }
    std::string_view clientBase = withoutExtension(clientName);
    std::string extension(extensionOf(clientName));
    if (extension.empty()) {
        extension = SupportedMediaExtensions::getExtensionFromMimeType(mimeType);
    }

    // Held until the photograph is stored: the folder found below stays where it is meanwhile.
    auto patientHold = co_await patientLocks_.lockShared(StorageLayout::patientLockKey(userId, patientId));
    auto folders = co_await _getPatientFolder(userId, patientId);

    auto current = core::now();
    std::optional<core::TimePoint> exifDate;
    try {
        exifDate =
            _extractDateFromExifBytes(content.staged != nullptr ? content.staged->head : content.bytes);
    } catch (...) {
        // A photograph whose EXIF data cannot be read is dated by its arrival.
        logRepository_.logWarning(std::string(kClassName) + "Unreadable EXIF data, dated by its arrival: " +
                                  core::describeError(std::current_exception()));
    }
    auto date = exifDate.value_or(current);
    const auto earliest = core::parseIsoDateTime("2000-01-01T00:00:00");
    if (date < *earliest || date > current + std::chrono::hours(24)) {
        date = current;
    }
    // Stored names carry whole milliseconds; the record says the same date as a later listing.
    date = core::fromMillisecondsSinceEpoch(core::millisecondsSinceEpoch(date));
    const auto milliseconds = std::to_string(core::millisecondsSinceEpoch(date));
    auto base = _fitBase(clientBase, extension, milliseconds.size());
    if (!base) {
        throw core::ArgumentError("originalFileName is not a valid file name");
    }
    auto storedName = *base + "_" + milliseconds + extension;
    auto target = core::rootedChild(folders->medias, storedName);
    if (!target) {
        throw core::ArgumentError("originalFileName is not a valid file name");
    }

    {
        // No other upload to this patient may pass the duplicate check before this one has written (nor
        // find the folder of photographs gone because this one's failed write took away the folder it had
        // just made).
        auto guard = co_await uploadLocks_.lock(folders->medias.string());
        // The check compares with the base as stored: a long name cut the same way every time is found.
        auto prefix = *base + "_";
        std::error_code listError;
        for (fs::directory_iterator it(folders->medias, listError), end; !listError && it != end;
             it.increment(listError)) {
            auto name = it->path().filename().string();
            std::error_code ec;
            if (name.starts_with(prefix) && name.ends_with(extension) && it->is_regular_file(ec)) {
                throw core::MediaAlreadyExistsException(name);
            }
        }
        // No folder of photographs yet is nothing to compare with; any other failure to list it is one.
        if (listError && listError != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("Cannot list media folder", folders->medias, listError);
        }
        co_await _writeIntoFolder(*folders, SubFolder::medias, *target, content);
    }
    auto size = static_cast<std::int64_t>(fs::file_size(*target));
    // The derived images take the patient's lock themselves and look for the patient's folder again.
    patientHold = {};
    co_await _makeDerivedImages(content, *target, "Error generating thumbnail/preview, continuing anyway");
    co_return MediaEntity{storedName, mimeType, size, date};
}

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::_uploadEditedMedia(Content content,
                                                                            const std::string& mediaId,
                                                                            const std::string& patientId,
                                                                            const std::string& userId) {
    auto id = _decodeMediaId(mediaId);
    // Held until the edited version is stored: the folder found below stays where it is meanwhile.
    auto patientHold = co_await patientLocks_.lockShared(StorageLayout::patientLockKey(userId, patientId));
    auto folders = co_await _getPatientFolder(userId, patientId);
    auto mediaFile = core::rootedChild(folders->medias, id);
    auto editedFile = core::rootedChild(folders->edited, id);
    if (!mediaFile || !editedFile || !isFile(*mediaFile)) {
        throw core::NotFoundError(core::NotFoundError::Missing::media, "Media file not found: " + id);
    }
    {
        // A failed write takes away a folder of edited versions it has just made: no other edit may be on its
        // way into it then.
        auto guard = co_await uploadLocks_.lock(folders->edited.string());
        co_await _writeIntoFolder(*folders, SubFolder::edited, *editedFile, content);
    }
    auto size = static_cast<std::int64_t>(fs::file_size(*editedFile));
    auto date = _getMediaDate(id, *mediaFile);
    // The derived images take the patient's lock themselves and look for the patient's folder again.
    patientHold = {};
    co_await _makeDerivedImages(content, *editedFile,
                                "Error generating thumbnail/preview for edited image, continuing anyway");
    co_return MediaEntity{id, _getMimeTypeFromFileName(id), size, date};
}

boost::asio::awaitable<std::optional<std::string>>
MediaRepositoryImpl::_getDerived(bool thumbnail, const std::string& userId, const std::string& patientId,
                                 const std::string& mediaId) {
    auto file = co_await _openDerived(thumbnail, userId, patientId, mediaId);
    if (!file) {
        co_return std::nullopt;
    }
    co_return core::readContent(*file);
}

// ---- Folders

std::string MediaRepositoryImpl::_folderKey(std::string_view sourceFolder, std::string_view userId,
                                            std::string_view patientId) {
    std::string key;
    key.reserve(sourceFolder.size() + userId.size() + patientId.size() + 2);
    key += sourceFolder;
    key += '\0';
    key += userId;
    key += '\0';
    key += patientId;
    return key;
}

std::shared_ptr<const MediaRepositoryImpl::PatientFolders>
MediaRepositoryImpl::_rememberedPatientFolder(const std::optional<std::string>& sourceFolder,
                                              const std::string& userId, const std::string& patientId) const {
    // A NUL in an id could make two different pairs of ids read as one key; such ids name nothing.
    if (!sourceFolder || sourceFolder->empty() || userId.find('\0') != std::string::npos ||
        patientId.find('\0') != std::string::npos) {
        return nullptr;
    }
    auto known = patientFolders_.find(_folderKey(*sourceFolder, userId, patientId));
    return known == patientFolders_.end() ? nullptr : known->second;
}

boost::asio::awaitable<std::shared_ptr<const MediaRepositoryImpl::PatientFolders>>
MediaRepositoryImpl::_getPatientFolder(const std::string& userId, const std::string& patientId) {
    auto configured = co_await sourceFolderRepository_.getSourceFolderPath();
    auto sourceFolder = StorageLayout::existingSourceFolder(configured);
    auto userFolder = StorageLayout::userFolderPath(sourceFolder, userId);
    if (!userFolder) {
        throw core::NotFoundError(core::NotFoundError::Missing::userFolder,
                                  "User folder not found: " + userId);
    }
    // Finding a patient means reading the whole user folder (thousands of entries); a remembered folder
    // costs one look (and shows its user folder is there), and a renamed or removed one is searched for
    // again.
    auto key = _folderKey(*configured, userId, patientId);
    auto known = patientFolders_.find(key);
    std::error_code ec;
    if (known != patientFolders_.end() && fs::is_directory(known->second->patient, ec)) {
        co_return known->second;
    }
    if (known != patientFolders_.end()) {
        patientFolders_.erase(known);
    }
    if (!fs::is_directory(*userFolder)) {
        throw core::NotFoundError(core::NotFoundError::Missing::userFolder,
                                  "User folder not found: " + userId);
    }
    auto patient = StorageLayout::findPatientFolderByUuid(*userFolder, patientId);
    auto folders = std::make_shared<const PatientFolders>(
        PatientFolders{.patient = patient,
                       .medias = StorageLayout::subFolderOf(patient, SubFolder::medias),
                       .edited = StorageLayout::subFolderOf(patient, SubFolder::edited),
                       .thumb = StorageLayout::subFolderOf(patient, SubFolder::thumb),
                       .preview = StorageLayout::subFolderOf(patient, SubFolder::preview)});
    patientFolders_.insert_or_assign(std::move(key), folders);
    co_return folders;
}

// ---- Names, dates and types

std::string MediaRepositoryImpl::_decodeMediaId(const std::string& mediaId) {
    // Percent-encoded text is ASCII: an id with other bytes, or that is not valid encoding, is used as
    // received.
    if (core::hasNonAscii(mediaId)) {
        return mediaId;
    }
    return core::tryPercentDecode(mediaId).value_or(mediaId);
}

std::optional<core::TimePoint> MediaRepositoryImpl::_extractDateFromExifBytes(std::string_view bytes) {
    static constexpr const char* tagNames[] = {"EXIF DateTimeOriginal",  "Image DateTimeOriginal",
                                               "EXIF DateTimeDigitized", "Image DateTimeDigitized",
                                               "EXIF DateTime",          "Image DateTime"};
    const auto tags = core::imaging::ExifReader::readFromBytes(bytes);
    for (const char* tagName : tagNames) {
        auto it = tags.find(tagName);
        if (it == tags.end() || it->second.printable.empty()) {
            continue;
        }
        if (auto date = _parseExifDateTime(StorageLayout::trimWhitespace(it->second.printable))) {
            return date;
        }
    }
    return std::nullopt;
}

std::optional<core::TimePoint> MediaRepositoryImpl::_parseExifDateTime(const std::string& text) {
    std::vector<std::string_view> pieces;
    std::string_view rest(text);
    for (;;) {
        auto space = rest.find(' ');
        pieces.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(space + 1);
    }
    if (pieces.size() < 2) {
        return core::parseIsoDateTime(text);
    }
    std::string date(pieces[0]);
    std::replace(date.begin(), date.end(), ':', '-');
    return core::parseIsoDateTime(date + " " + std::string(pieces[1]));
}

std::optional<std::int64_t> MediaRepositoryImpl::_extractTimestampFromFileName(const std::string& fileName) {
    auto base = withoutExtension(fileName);
    auto digitsStart = base.size();
    while (digitsStart > 0 && base[digitsStart - 1] >= '0' && base[digitsStart - 1] <= '9') {
        --digitsStart;
    }
    if (digitsStart == base.size() || digitsStart == 0 || base[digitsStart - 1] != '_') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto digits = base.substr(digitsStart);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<core::TimePoint>
MediaRepositoryImpl::_extractMediaDateFromFileName(const std::string& fileName) {
    auto milliseconds = _extractTimestampFromFileName(fileName);
    if (!milliseconds) {
        return std::nullopt;
    }
    if (*milliseconds > kMaxMilliseconds) {
        throw core::GeneralError("Date out of range: " + std::to_string(*milliseconds) + " ms in " +
                                 fileName);
    }
    return core::fromMillisecondsSinceEpoch(*milliseconds);
}

core::TimePoint MediaRepositoryImpl::_getMediaDate(const std::string& fileName,
                                                   const fs::path& fallbackFile) {
    if (auto date = _extractMediaDateFromFileName(fileName)) {
        return *date;
    }
    return core::fromFileTime(fs::last_write_time(fallbackFile));
}

std::string MediaRepositoryImpl::_getMimeTypeFromFileName(const std::string& fileName) {
    constexpr const char* fallback = "application/octet-stream";
    auto extension = extensionOf(fileName);
    if (StorageLayout::isPhotographFileName(fileName)) {
        return "image/jpeg";
    }
    if (extension.empty()) {
        return fallback;
    }
    // Only the extension decides, not the rest of the name (a file called "Makefile.x" is not a makefile).
    QMimeDatabase database;
    auto type = database.mimeTypeForFile(QString::fromStdString("file" + std::string(extension)),
                                         QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return fallback;
    }
    return type.name().toStdString();
}

std::optional<std::string> MediaRepositoryImpl::_fitBase(std::string_view base, std::string_view extension,
                                                         std::size_t timestampDigits) const {
    constexpr std::size_t kReservedDigits = 13;
    // The names derived from a stored name of this length.
    std::string stored(base.size(), 'x');
    stored += '_';
    stored.append(std::max(kReservedDigits, timestampDigits), '0');
    stored += extension;
    const std::size_t longest = std::max({stored.size(), StorageLayout::thumbnailFileName(stored).size(),
                                          StorageLayout::previewFileName(stored).size()});
    if (longest <= kMaxFileNameBytes) {
        return std::string(base);
    }
    const std::size_t excess = longest - kMaxFileNameBytes;
    auto fitted = excess < base.size() ? core::utf8Prefix(base, base.size() - excess) : std::string_view();
    if (fitted.empty()) {
        return std::nullopt;
    }
    return std::string(fitted);
}

void MediaRepositoryImpl::_logError(const char* operation, const std::exception_ptr& failure) {
    logRepository_.logException(std::string(kClassName) + "Error in " + operation, failure);
}

} // namespace orvane::api
