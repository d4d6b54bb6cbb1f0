#include "features/api_server/data/repositories/media_repository_impl.h"

#include "core/async/offload.h"
#include "core/errors/errors.h"
#include "core/fs/atomic_file.h"
#include "core/fs/file_handle.h"
#include "core/fs/safe_paths.h"
#include "features/api_server/data/utils/patient_folder_utils.h"
#include "features/api_server/domain/constants/supported_media_extensions.h"
#include "features/image_processing/infrastructure/exif/exif_reader.h"

#include <QMimeDatabase>
#include <QString>

#include <algorithm>
#include <charconv>
#include <exception>

// g++ 12 wrongly reports -Wmismatched-new-delete for the frames of the larger Asio coroutines below in
// optimised builds (GCC bug 109224, fixed in g++ 13): the frame's allocation and release do match.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace orvane::api {

namespace fs = std::filesystem;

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

std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

bool isMediaExtension(std::string_view fileName) {
    auto extension = asciiLower(extensionOf(fileName));
    return extension == ".jpg" || extension == ".jpeg";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t value;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead >> 5) == 0x6) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead >> 4) == 0xE) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead >> 3) == 0x1E) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < minimum[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

// Whether a file (or a link to one) is at `path`. Other failures than absence pass through.
bool isFile(const fs::path& path) {
    return fs::is_regular_file(path);
}

} // namespace

MediaRepositoryImpl::MediaRepositoryImpl(
    settings::ISourceFolderRepository& sourceFolderRepository,
    image_processing::IImageProcessingRepository& imageProcessingRepository,
    log::ILogRepository& logRepository, boost::asio::any_io_executor fileWriter)
    : sourceFolderRepository_(sourceFolderRepository), imageProcessingRepository_(imageProcessingRepository),
      logRepository_(logRepository), fileWriter_(std::move(fileWriter)) {}

boost::asio::awaitable<void> MediaRepositoryImpl::_writeFile(const fs::path& path, std::string_view bytes) {
    // Writing and flushing a photograph to disk takes milliseconds (a 50 MB upload, a few hundred): the
    // app loop serves other requests meanwhile.
    co_await core::offload(fileWriter_, [&path, bytes] { core::writeFileAtomically(path, bytes); });
}

// ---- Public operations: each logs its failure and passes it on unchanged.

boost::asio::awaitable<std::vector<MediaEntity>> MediaRepositoryImpl::listMedia(std::string userId,
                                                                                std::string patientId) {
    try {
        auto folders = co_await _getPatientFolder(userId, patientId);
        std::vector<MediaEntity> media;
        if (!fs::is_directory(folders.medias)) {
            co_return media;
        }
        for (const auto& entry : fs::directory_iterator(folders.medias)) {
            auto name = entry.path().filename().string();
            std::error_code ec;
            // is_regular_file follows links: a link to a file counts as the file.
            if (!isMediaExtension(name) || !entry.is_regular_file(ec)) {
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
        _logError("listMedia");
        throw;
    }
}

boost::asio::awaitable<MediaEntity>
MediaRepositoryImpl::uploadMedia(std::string_view bytes, std::string mimeType, std::string originalFileName,
                                 std::string patientId, std::string userId) {
    try {
        co_return co_await _uploadMedia(bytes, mimeType, originalFileName, patientId, userId);
    } catch (...) {
        _logError("uploadMedia");
        throw;
    }
}

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::uploadEditedMedia(std::string_view bytes,
                                                                           std::string mediaId,
                                                                           std::string patientId,
                                                                           std::string userId) {
    try {
        co_return co_await _uploadEditedMedia(bytes, mediaId, patientId, userId);
    } catch (...) {
        _logError("uploadEditedMedia");
        throw;
    }
}

boost::asio::awaitable<void> MediaRepositoryImpl::deleteMedia(std::string userId, std::string patientId,
                                                              std::string mediaId) {
    try {
        auto id = _decodeMediaId(mediaId);
        auto folders = co_await _getPatientFolder(userId, patientId);
        auto mediaFile = core::rootedChild(folders.medias, id);
        if (!mediaFile || !isFile(*mediaFile)) {
            co_return;
        }
        // remove() takes a link away, never what it points to.
        fs::remove(*mediaFile);
        auto thumbnail =
            core::rootedChild(folders.thumb, imageProcessingRepository_.getThumbnailFileName(id));
        if (thumbnail && isFile(*thumbnail)) {
            fs::remove(*thumbnail);
        }
        auto preview = core::rootedChild(folders.preview, imageProcessingRepository_.getPreviewFileName(id));
        if (preview && isFile(*preview)) {
            fs::remove(*preview);
        }
    } catch (...) {
        _logError("deleteMedia");
        throw;
    }
}

boost::asio::awaitable<std::optional<std::string>>
MediaRepositoryImpl::getThumbnail(std::string userId, std::string patientId, std::string mediaId) {
    try {
        co_return co_await _getDerived(true, userId, patientId, mediaId);
    } catch (...) {
        _logError("getThumbnail");
        throw;
    }
}

boost::asio::awaitable<std::optional<std::string>>
MediaRepositoryImpl::getPreview(std::string userId, std::string patientId, std::string mediaId) {
    try {
        co_return co_await _getDerived(false, userId, patientId, mediaId);
    } catch (...) {
        _logError("getPreview");
        throw;
    }
}

boost::asio::awaitable<std::optional<std::string>>
MediaRepositoryImpl::getRaw(std::string userId, std::string patientId, std::string mediaId) {
    try {
        auto id = _decodeMediaId(mediaId);
        auto folders = co_await _getPatientFolder(userId, patientId);
        auto mediaFile = core::rootedChild(folders.medias, id);
        if (!mediaFile || !isFile(*mediaFile)) {
            co_return std::nullopt;
        }
        co_return core::readWholeFile(*mediaFile);
    } catch (...) {
        _logError("getRaw");
        throw;
    }
}

// ---- Opened files for answers: the lookups of getThumbnail, getPreview and getRaw, logged under
// their names.

// Thumbnails (30-70 KB) are answered from memory: measured, that beats open, sendfile and close. Larger
// derived images (previews of 300-700 KB) go out with sendfile, which saves copying them.
constexpr std::size_t kLargestAnsweredFromMemory = 128u << 10;

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::openThumbnail(std::string userId, std::string patientId, std::string mediaId) {
    try {
        auto derived = co_await _derivedImagePath(true, userId, patientId, mediaId);
        co_return derived ? derivedImages_.open(*derived, kLargestAnsweredFromMemory) : std::nullopt;
    } catch (...) {
        _logError("getThumbnail");
        throw;
    }
}

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::openPreview(std::string userId, std::string patientId, std::string mediaId) {
    try {
        auto derived = co_await _derivedImagePath(false, userId, patientId, mediaId);
        co_return derived ? derivedImages_.open(*derived, kLargestAnsweredFromMemory) : std::nullopt;
    } catch (...) {
        _logError("getPreview");
        throw;
    }
}

boost::asio::awaitable<std::optional<core::FileHandle>>
MediaRepositoryImpl::openRaw(std::string userId, std::string patientId, std::string mediaId) {
    try {
        auto id = _decodeMediaId(mediaId);
        auto folders = co_await _getPatientFolder(userId, patientId);
        auto mediaFile = core::rootedChild(folders.medias, id);
        // Opening and looking at the file is all that happens here: its bytes are sent from the
        // descriptor, never read into memory.
        co_return mediaFile ? core::openRegularFile(*mediaFile) : std::nullopt;
    } catch (...) {
        _logError("getRaw");
        throw;
    }
}

boost::asio::awaitable<std::optional<fs::path>>
MediaRepositoryImpl::_derivedImagePath(bool thumbnail, const std::string& userId,
                                       const std::string& patientId, const std::string& mediaId) {
    auto id = _decodeMediaId(mediaId);
    // Finding the media also shows that a remembered patient folder is still there; only when it is
    // not found is the folder itself looked at again (it may have been renamed).
    auto folders = co_await _getPatientFolder(userId, patientId, FolderCheck::byCaller);
    auto mediaExists = [&] {
        auto editedFile = core::rootedChild(folders.edited, id);
        auto mediaFile = core::rootedChild(folders.medias, id);
        // The original is looked for first: most media have no edit.
        return editedFile && mediaFile && (isFile(*mediaFile) || isFile(*editedFile));
    };
    bool found = mediaExists();
    if (!found && folders.remembered) {
        folders = co_await _getPatientFolder(userId, patientId, FolderCheck::now);
        found = mediaExists();
    }
    if (!found) {
        co_return std::nullopt;
    }
    const auto& folder = thumbnail ? folders.thumb : folders.preview;
    auto name = thumbnail ? imageProcessingRepository_.getThumbnailFileName(id)
                          : imageProcessingRepository_.getPreviewFileName(id);
    co_return core::rootedChild(folder, name);
}

// ---- Steps

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::_uploadMedia(std::string_view bytes,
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
    auto clientName = lastPathComponent(originalFileName);
    if (!core::isSingleFileName(clientName)) {
        throw core::ArgumentError("originalFileName is not a valid file name");
    }
    std::string base(withoutExtension(clientName));
    std::string extension(extensionOf(clientName));
    if (extension.empty()) {
        extension = SupportedMediaExtensions::getExtensionFromMimeType(mimeType);
    }

    auto folders = co_await _getPatientFolder(userId, patientId);
    fs::create_directories(folders.medias);

    auto current = core::now();
    auto date = _extractDateFromExifBytes(bytes).value_or(current);
    const auto earliest = core::parseIsoDateTime("2000-01-01T00:00:00");
    if (date < *earliest || date > current + std::chrono::hours(24)) {
        date = current;
    }
    // Stored names carry whole milliseconds; the record says the same date as a later listing.
    date = core::fromMillisecondsSinceEpoch(core::millisecondsSinceEpoch(date));
    auto storedName = base + "_" + std::to_string(core::millisecondsSinceEpoch(date)) + extension;
    auto target = core::rootedChild(folders.medias, storedName);
    if (!target) {
        throw core::ArgumentError("originalFileName is not a valid file name");
    }

    {
        // No other upload to this patient may pass the duplicate check before this one has written.
        auto guard = co_await uploadLocks_.lock(folders.medias.string());
        auto prefix = base + "_";
        for (const auto& entry : fs::directory_iterator(folders.medias)) {
            auto name = entry.path().filename().string();
            std::error_code ec;
            if (name.starts_with(prefix) && name.ends_with(extension) && entry.is_regular_file(ec)) {
                throw core::MediaAlreadyExistsException(name);
            }
        }
        co_await _writeFile(*target, bytes);
    }
    auto size = static_cast<std::int64_t>(fs::file_size(*target));

    try {
        co_await imageProcessingRepository_.generateThumbnailAndPreview(bytes, target->string());
    } catch (...) {
        logRepository_.logException(std::string(kClassName) +
                                        "Error generating thumbnail/preview, continuing anyway",
                                    std::current_exception());
    }
    co_return MediaEntity{storedName, mimeType, size, date};
}

boost::asio::awaitable<MediaEntity> MediaRepositoryImpl::_uploadEditedMedia(std::string_view bytes,
                                                                            const std::string& mediaId,
                                                                            const std::string& patientId,
                                                                            const std::string& userId) {
    auto id = _decodeMediaId(mediaId);
    auto folders = co_await _getPatientFolder(userId, patientId);
    auto mediaFile = core::rootedChild(folders.medias, id);
    auto editedFile = core::rootedChild(folders.edited, id);
    if (!mediaFile || !editedFile || !isFile(*mediaFile)) {
        throw core::StateError("Media file not found: " + id);
    }
    fs::create_directories(folders.edited);
    co_await _writeFile(*editedFile, bytes);
    try {
        co_await imageProcessingRepository_.generateThumbnailAndPreview(bytes, editedFile->string());
    } catch (...) {
        logRepository_.logException(
            std::string(kClassName) +
                "Error generating thumbnail/preview for edited image, continuing anyway",
            std::current_exception());
    }
    auto size = static_cast<std::int64_t>(fs::file_size(*editedFile));
    co_return MediaEntity{id, _getMimeTypeFromFileName(id), size, _getMediaDate(id, *mediaFile)};
}

boost::asio::awaitable<std::optional<std::string>>
MediaRepositoryImpl::_getDerived(bool thumbnail, const std::string& userId, const std::string& patientId,
                                 const std::string& mediaId) {
    auto id = _decodeMediaId(mediaId);
    // Finding the media also shows that a remembered patient folder is still there; only when it is
    // not found is the folder itself looked at again (it may have been renamed).
    auto folders = co_await _getPatientFolder(userId, patientId, FolderCheck::byCaller);
    auto mediaExists = [&] {
        auto editedFile = core::rootedChild(folders.edited, id);
        auto mediaFile = core::rootedChild(folders.medias, id);
        // The original is looked for first: most media have no edit.
        return editedFile && mediaFile && (isFile(*mediaFile) || isFile(*editedFile));
    };
    bool found = mediaExists();
    if (!found && folders.remembered) {
        folders = co_await _getPatientFolder(userId, patientId, FolderCheck::now);
        found = mediaExists();
    }
    if (!found) {
        co_return std::nullopt;
    }
    const auto& folder = thumbnail ? folders.thumb : folders.preview;
    auto name = thumbnail ? imageProcessingRepository_.getThumbnailFileName(id)
                          : imageProcessingRepository_.getPreviewFileName(id);
    auto derived = core::rootedChild(folder, name);
    if (!derived) {
        co_return std::nullopt;
    }
    // A missing derived-image folder or file is simply nothing to give.
    co_return derivedImages_.read(*derived);
}

// ---- Folders

boost::asio::awaitable<fs::path> MediaRepositoryImpl::_userFolderPath(const std::string& userId) {
    auto sourceFolder = co_await sourceFolderRepository_.getSourceFolderPath();
    // An empty path would make every folder relative to the working directory.
    if (!sourceFolder || sourceFolder->empty()) {
        throw core::StateError("Source folder not configured");
    }
    auto userFolder = PatientFolderUtils::userFolderPath(*sourceFolder, userId);
    if (!userFolder) {
        throw core::StateError("User folder not found: " + userId);
    }
    co_return *userFolder;
}

boost::asio::awaitable<MediaRepositoryImpl::PatientFolders>
MediaRepositoryImpl::_getPatientFolder(const std::string& userId, const std::string& patientId,
                                       FolderCheck check) {
    auto userFolder = co_await _userFolderPath(userId);
    PatientFolders folders;
    // Finding a patient means reading the whole user folder (thousands of entries); a remembered folder
    // costs one look (and shows its user folder is there), and a renamed or removed one is searched for
    // again.
    auto key = userFolder.string();
    key += '\0';
    key += patientId;
    auto known = patientFolders_.find(key);
    std::error_code ec;
    if (known != patientFolders_.end() && check == FolderCheck::byCaller) {
        folders.patient = known->second;
        folders.remembered = true;
    } else if (known != patientFolders_.end() && fs::is_directory(known->second, ec)) {
        folders.patient = known->second;
    } else {
        if (known != patientFolders_.end()) {
            patientFolders_.erase(known);
        }
        if (!fs::is_directory(userFolder)) {
            throw core::StateError("User folder not found: " + userId);
        }
        folders.patient = PatientFolderUtils::findPatientFolderByUuid(userFolder, patientId);
        patientFolders_.insert_or_assign(std::move(key), folders.patient);
    }
    folders.medias = folders.patient / "medias";
    folders.edited = folders.patient / "edited";
    folders.thumb = folders.patient / "thumb";
    folders.preview = folders.patient / "preview";
    co_return folders;
}

// ---- Names, dates and types

std::string MediaRepositoryImpl::_decodeMediaId(const std::string& mediaId) {
    std::string decoded;
    decoded.reserve(mediaId.size());
    for (std::size_t i = 0; i < mediaId.size(); ++i) {
        auto c = static_cast<unsigned char>(mediaId[i]);
        // Percent-encoded text is ASCII; anything else is not valid encoding.
        if (c >= 0x80) {
            return mediaId;
        }
        if (c != '%') {
            decoded += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= mediaId.size()) {
            return mediaId;
        }
        int high = hexValue(mediaId[i + 1]);
        int low = hexValue(mediaId[i + 2]);
        if (high < 0 || low < 0) {
            return mediaId;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return isValidUtf8(decoded) ? decoded : mediaId;
}

std::optional<core::TimePoint> MediaRepositoryImpl::_extractDateFromExifBytes(std::string_view bytes) {
    static constexpr const char* tagNames[] = {"EXIF DateTimeOriginal",  "Image DateTimeOriginal",
                                               "EXIF DateTimeDigitized", "Image DateTimeDigitized",
                                               "EXIF DateTime",          "Image DateTime"};
    try {
        auto tags = image_processing::ExifReader::readFromBytes(bytes);
        if (tags.empty()) {
            return std::nullopt;
        }
        for (const char* tagName : tagNames) {
            auto it = tags.find(tagName);
            if (it == tags.end() || it->second.printable.empty()) {
                continue;
            }
            if (auto date = _parseExifDateTime(PatientFolderUtils::trimWhitespace(it->second.printable))) {
                return date;
            }
        }
    } catch (...) {
        // A photograph whose EXIF data cannot be read is dated by its arrival.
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
    if (isMediaExtension(fileName)) {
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

void MediaRepositoryImpl::_logError(const std::string& operation) {
    logRepository_.logException(std::string(kClassName) + "Error in " + operation, std::current_exception());
}

} // namespace orvane::api
