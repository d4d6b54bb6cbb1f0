#include "features/api_server/data/derived/derived_image_lookup.h"

#include "core/errors/not_found_error.h"
#include "core/fs/safe_paths.h"
#include "core/storage/storage_layout.h"
#include "core/text/ascii.h"
#include "core/text/percent_decoding.h"

#include <algorithm>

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

// The log lines keep the name of the repository whose answers they explain.
constexpr std::string_view kClassName = "[DEBUG] MediaRepositoryImpl: ";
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

// The key of a remembered patient folder. A NUL in an id could make two different pairs of ids read as
// one key; such ids name nothing (nothing when one holds one).
std::optional<std::string> folderKey(std::string_view sourceFolder, std::string_view userId,
                                     std::string_view patientId) {
    if (userId.find('\0') != std::string_view::npos || patientId.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string key;
    key.reserve(sourceFolder.size() + userId.size() + patientId.size() + 2);
    key += sourceFolder;
    key += '\0';
    key += userId;
    key += '\0';
    key += patientId;
    return key;
}

} // namespace

DerivedImageLookup::DerivedImageLookup(settings::ISourceFolderRepository& sourceFolderRepository,
                                       core::storage::IDerivedImageMaker& derivedImageMaker,
                                       log::ILogRepository& logRepository,
                                       std::shared_ptr<core::FolderWatch> folderWatch)
    : sourceFolderRepository_(sourceFolderRepository), derivedImageMaker_(derivedImageMaker),
      logRepository_(logRepository), folderWatch_(std::move(folderWatch)) {}

std::string DerivedImageLookup::decodeMediaId(const std::string& mediaId) {
    // Percent-encoded text is ASCII: an id with other bytes, or that is not valid encoding, is used as
    // received.
    if (core::hasNonAscii(mediaId)) {
        return mediaId;
    }
    return core::tryPercentDecode(mediaId).value_or(mediaId);
}

void DerivedImageLookup::catchUp() {
    folderWatch_->catchUp();
}

boost::asio::awaitable<std::optional<core::FileHandle>> DerivedImageLookup::open(Kind kind,
                                                                                 const std::string& userId,
                                                                                 const std::string& patientId,
                                                                                 const std::string& mediaId) {
    // The source folder and the id are read once: a miss goes on from what the fast path found.
    const auto configured = co_await sourceFolderRepository_.getSourceFolderPath();
    const auto id = decodeMediaId(mediaId);
    // A grid of thumbnails comes here hundreds of times a second: a derived image whose media was seen
    // with it is given with one look at the disk (its own), while nothing has changed.
    auto folders = _remembered(configured, userId, patientId);
    if (folders) {
        if (auto path = _derivedPathIn(*folders, kind, id)) {
            if (auto file = _openKnown(*path)) {
                co_return file;
            }
        }
    }
    auto derived = _derivedImage(kind, std::move(folders), configured, userId, patientId, id);
    if (!derived) {
        co_return std::nullopt;
    }
    auto file = _openCurrent(*derived);
    if (!file) {
        file = co_await _remake(kind, *derived);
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

std::optional<DerivedImageLookup::DerivedImage>
DerivedImageLookup::_derivedImage(Kind kind, std::shared_ptr<const PatientFolders> remembered,
                                  const std::optional<std::string>& configured, const std::string& userId,
                                  const std::string& patientId, const std::string& id) {
    // The remembered folder is given without a look at the disk, and finding the media shows that it is
    // still there. Only when the media is not found is the patient folder looked for again (it may have
    // been renamed). Paths are joined as text: building path objects cost more than the look at the
    // disk.
    const bool wasRemembered = remembered != nullptr;
    auto folders = wasRemembered ? std::move(remembered) : _findPatientFolders(configured, userId, patientId);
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
    if (!media.regularFile && wasRemembered) {
        folders = _findPatientFolders(configured, userId, patientId);
        media = lookForMedia();
    }
    if (!media.regularFile) {
        return std::nullopt;
    }
    auto path = _derivedPathIn(*folders, kind, id);
    auto source = core::rootedChildText(*sourceFolder, id);
    if (!path || !source) {
        return std::nullopt;
    }
    return DerivedImage{std::move(*path), std::move(*source), std::move(media.mark),
                        media.changedNanoseconds};
}

std::optional<std::string> DerivedImageLookup::_derivedPathIn(const PatientFolders& folders, Kind kind,
                                                              const std::string& id) {
    if (kind == Kind::thumbnail) {
        return core::rootedChildText(folders.thumb, StorageLayout::thumbnailFileName(id));
    }
    return core::rootedChildText(folders.preview, StorageLayout::previewFileName(id));
}

std::optional<core::FileHandle> DerivedImageLookup::_openKnown(const std::string& path) {
    auto known = knownDerived_.find(path);
    if (known == knownDerived_.end() || *known->second.media) {
        return std::nullopt;
    }
    auto file = files_.open(path, kLargestAnsweredFromMemory);
    if (!file || file->identity != known->second.identity) {
        return std::nullopt;
    }
    return file;
}

std::optional<core::FileHandle> DerivedImageLookup::_openCurrent(const DerivedImage& derived) {
    auto file = files_.open(derived.path, kLargestAnsweredFromMemory);
    // Dated before its source's last change: made from an earlier photograph (see ImageResizingService).
    if (file && file->identity.modifiedNanoseconds < derived.sourceChanged) {
        return std::nullopt;
    }
    return file;
}

boost::asio::awaitable<std::optional<core::FileHandle>>
DerivedImageLookup::_remake(Kind kind, const DerivedImage& derived) {
    const bool thumbnail = kind == Kind::thumbnail;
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
    try {
        // GCC12-WORKAROUND: coroutine temporaries. The work is named before it is awaited.
        auto work = derivedImageMaker_.generateThumbnailAndPreview(
            std::nullopt, derived.source,
            thumbnail ? core::storage::DerivedImages::thumbnail : core::storage::DerivedImages::preview);
        co_await std::move(work);
    } catch (...) {
        // Told below as a derived image that could not be made; the cause is logged here.
        logRepository_.logException(std::string(kClassName) +
                                        (thumbnail ? "Error making a missing or outdated thumbnail"
                                                   : "Error making a missing or outdated preview"),
                                    std::current_exception());
    }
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

// ---- Patient folders

std::shared_ptr<const DerivedImageLookup::PatientFolders>
DerivedImageLookup::_remembered(const std::optional<std::string>& configured, const std::string& userId,
                                const std::string& patientId) const {
    if (!configured || configured->empty()) {
        return nullptr;
    }
    auto key = folderKey(*configured, userId, patientId);
    if (!key) {
        return nullptr;
    }
    auto known = patientFolders_.find(*key);
    return known == patientFolders_.end() ? nullptr : known->second;
}

boost::asio::awaitable<std::shared_ptr<const DerivedImageLookup::PatientFolders>>
DerivedImageLookup::patientFolders(const std::string& userId, const std::string& patientId) {
    co_return _findPatientFolders(co_await sourceFolderRepository_.getSourceFolderPath(), userId, patientId);
}

std::shared_ptr<const DerivedImageLookup::PatientFolders>
DerivedImageLookup::_findPatientFolders(const std::optional<std::string>& configured,
                                        const std::string& userId, const std::string& patientId) {
    auto sourceFolder = StorageLayout::existingSourceFolder(configured);
    auto userFolder = StorageLayout::userFolderPath(sourceFolder, userId);
    if (!userFolder) {
        throw core::NotFoundError(core::NotFoundError::Missing::userFolder,
                                  "User folder not found: " + userId);
    }
    // Finding a patient means reading the whole user folder (thousands of entries); a remembered folder
    // costs one look (and shows its user folder is there), and a renamed or removed one is searched for
    // again.
    auto key = folderKey(*configured, userId, patientId);
    std::error_code ec;
    if (key) {
        auto known = patientFolders_.find(*key);
        if (known != patientFolders_.end() && fs::is_directory(known->second->patient, ec)) {
            return known->second;
        }
        if (known != patientFolders_.end()) {
            patientFolders_.erase(known);
        }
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
    if (key) {
        patientFolders_.insert_or_assign(std::move(*key), folders);
    }
    return folders;
}

} // namespace orvane::api
