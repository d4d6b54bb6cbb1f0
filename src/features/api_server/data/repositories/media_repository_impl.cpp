#include "features/api_server/data/repositories/media_repository_impl.h"

#include "core/async/offload.h"
#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/atomic_file.h"
#include "core/fs/file_handle.h"
#include "core/fs/safe_paths.h"
#include "core/imaging/exif_reader.h"
#include "core/storage/storage_layout.h"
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
      fileWriter_(std::move(fileWriter)), patientLocks_(patientLocks),
      derived_(sourceFolderRepository, derivedImageMaker, logRepository, std::move(folderWatch)) {}

boost::asio::awaitable<void> MediaRepositoryImpl::_commitIntoFolder(const PatientFolders& folders,
                                                                    SubFolder which, const fs::path& file,
                                                                    StagedMedia& media) {
    // Only the last level: a patient folder that has gone (or a source folder that is not mounted) is
    // never made again by a write below it.
    const bool made = StorageLayout::makeSubFolder(folders.patient, which);
    try {
        // Flushing a photograph to disk takes milliseconds (a 50 MB upload, a few hundred): the app loop
        // serves other requests meanwhile. Captured by reference: this frame outlives the work it waits
        // for.
        co_await core::offload(diskExecutor_,
                               [this, &file, &media] { fileWriter_->commitFile(media.file, file); });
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

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::uploadMedia(StagedMedia media, std::string mimeType,
                                                                     std::string originalFileName,
                                                                     std::string patientId,
                                                                     std::string userId) {
    auto work = _uploadMedia(media, mimeType, originalFileName, patientId, userId);
    co_return co_await _logged("uploadMedia", work);
}

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::uploadEditedMedia(StagedMedia media,
                                                                           std::string mediaId,
                                                                           std::string patientId,
                                                                           std::string userId) {
    auto work = _uploadEditedMedia(media, mediaId, patientId, userId);
    co_return co_await _logged("uploadEditedMedia", work);
}

boost::asio::awaitable<fs::path> MediaRepositoryImpl::stagingFolder(std::string userId,
                                                                    std::string patientId) {
    try {
        co_await _getPatientFolder(userId, patientId);
        // Out of the patient folder, which a rename may move while the body arrives, and on the file
        // system of the photographs, so that storing is a rename. Only that last level is made.
        const auto sourceFolder =
            StorageLayout::existingSourceFolder(co_await sourceFolderRepository_.getSourceFolderPath());
        auto folder = StorageLayout::stagingFolderOf(sourceFolder);
        std::error_code ec;
        if (!StorageLayout::makeStagingFolder(sourceFolder, ec) && ec) {
            throw fs::filesystem_error("Cannot make the staging folder", folder, ec);
        }
        co_return folder;
    } catch (const core::NotFoundError&) {
        throw; // the upload cannot succeed: its body is dropped and the failure answered
    } catch (...) {
        // Nor can it then: its body is dropped and the failure answered as the upload's.
        logRepository_.logException(std::string(kClassName) + "No staging place for an upload",
                                    std::current_exception());
        throw;
    }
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
        derived_.catchUp();
    } catch (...) {
        _logError("deleteMedia", std::current_exception());
        throw;
    }
}

// ---- Opened files for answers, logged under the names of their routes.

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::openThumbnail(std::string userId, std::string patientId, std::string mediaId) {
    auto work = derived_.open(DerivedImageLookup::Kind::thumbnail, userId, patientId, mediaId);
    co_return co_await _logged("getThumbnail", work);
}

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::openPreview(std::string userId, std::string patientId, std::string mediaId) {
    auto work = derived_.open(DerivedImageLookup::Kind::preview, userId, patientId, mediaId);
    co_return co_await _logged("getPreview", work);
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

// ---- Steps

boost::asio::awaitable<void> MediaRepositoryImpl::_makeDerivedImages(const fs::path& stored,
                                                                     const char* failureNotice) {
    try {
        // Read back from the stored file, a piece at a time where the decoder can.
        co_await derivedImageMaker_.generateThumbnailAndPreview(std::nullopt, stored.string());
    } catch (...) {
        logRepository_.logException(std::string(kClassName) + failureNotice, std::current_exception());
    }
}

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::_uploadMedia(StagedMedia& media,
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
        exifDate = _extractDateFromExifBytes(media.head);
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
        co_await _commitIntoFolder(*folders, SubFolder::medias, *target, media);
    }
    auto size = static_cast<std::int64_t>(fs::file_size(*target));
    // The derived images take the patient's lock themselves and look for the patient's folder again.
    patientHold = {};
    co_await _makeDerivedImages(*target, "Error generating thumbnail/preview, continuing anyway");
    co_return MediaEntity{storedName, mimeType, size, date};
}

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::_uploadEditedMedia(StagedMedia& media,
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
        co_await _commitIntoFolder(*folders, SubFolder::edited, *editedFile, media);
    }
    auto size = static_cast<std::int64_t>(fs::file_size(*editedFile));
    auto date = _getMediaDate(id, *mediaFile);
    // The derived images take the patient's lock themselves and look for the patient's folder again.
    patientHold = {};
    co_await _makeDerivedImages(*editedFile,
                                "Error generating thumbnail/preview for edited image, continuing anyway");
    co_return MediaEntity{id, _getMimeTypeFromFileName(id), size, date};
}

// ---- Folders

boost::asio::awaitable<std::shared_ptr<const MediaRepositoryImpl::PatientFolders>>
MediaRepositoryImpl::_getPatientFolder(const std::string& userId, const std::string& patientId) {
    co_return co_await derived_.patientFolders(userId, patientId);
}

// ---- Names, dates and types

std::string MediaRepositoryImpl::_decodeMediaId(const std::string& mediaId) {
    return DerivedImageLookup::decodeMediaId(mediaId);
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
