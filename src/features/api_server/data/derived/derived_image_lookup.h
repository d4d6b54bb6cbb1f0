#pragma once
// Finds a media's thumbnail or preview ready to be answered with, and the patient folders it lies in.
// A grid of thumbnails asks hundreds of times a second, so what was seen is remembered and checked
// against the disk as cheaply as it can be: patient folders found so far (one look shows one is still
// there), derived images answered lately with the mark of their media (the kernel's reports of changes
// to the media's folder, read at the loop's next turn, say it is still there, unchanged), and the
// contents of small ones. A derived image that is missing (a full disk when it was due) or older than
// its photograph's last change (a photograph replaced by hand) is made again when it is asked for; when
// that fails, it is not answered with, and is tried again after a pause that doubles with each failure.
// Nothing outside the source folder is ever named, whatever the ids hold. Used on the app loop only.
#include "core/async/keyed_async_mutex.h"
#include "core/fs/file_content_cache.h"
#include "core/fs/file_handle.h"
#include "core/fs/folder_watch.h"
#include "core/storage/i_derived_image_maker.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::api {

class DerivedImageLookup {
public:
    enum class Kind { thumbnail, preview };

    // A patient's folder and its sub-folders, as found on disk.
    struct PatientFolders {
        std::filesystem::path patient;
        std::filesystem::path medias;
        std::filesystem::path edited;
        std::filesystem::path thumb;
        std::filesystem::path preview;
    };

    DerivedImageLookup(settings::ISourceFolderRepository& sourceFolderRepository,
                       core::storage::IDerivedImageMaker& derivedImageMaker,
                       log::ILogRepository& logRepository, std::shared_ptr<core::FolderWatch> folderWatch);

    // The thumbnail or preview of the media (its edited version when there is one, else the upload),
    // made again first when it is missing or outdated; nothing when the media is not there or the image
    // cannot be had. Throws core::NotFoundError when the user folder or the patient is missing. Media
    // ids arrive still percent-encoded.
    boost::asio::awaitable<std::optional<core::FileHandle>>
    open(Kind kind, const std::string& userId, const std::string& patientId, const std::string& mediaId);

    // The patient's folders, looked at on disk (the source folder and a remembered folder included);
    // throws core::NotFoundError when the user or the patient has no folder.
    boost::asio::awaitable<std::shared_ptr<const PatientFolders>>
    patientFolders(const std::string& userId, const std::string& patientId);

    // Reads the changes reported so far, so that a change this program made itself is seen by the next
    // request.
    void catchUp();

    // The percent-decoded media id ("+" stays "+"); the id as received when it is not valid
    // percent-encoding of UTF-8 text.
    static std::string decodeMediaId(const std::string& mediaId);

private:
    // A derived image's path, the file it is made from (the edited version when there is one, else the
    // upload) with the mark and the last change that file was seen with (no mark when it is looked at
    // every time).
    struct DerivedImage {
        std::string path;
        std::string source;
        core::FolderWatch::Mark media;
        std::int64_t sourceChanged = 0;
    };

    // _findPatientFolders without a look at the disk; null when none are remembered for that source
    // folder. The caller looks again when it finds nothing there.
    std::shared_ptr<const PatientFolders> _remembered(const std::optional<std::string>& configured,
                                                      const std::string& userId,
                                                      const std::string& patientId) const;
    // patientFolders for the source folder as configured.
    std::shared_ptr<const PatientFolders> _findPatientFolders(const std::optional<std::string>& configured,
                                                              const std::string& userId,
                                                              const std::string& patientId);
    // Where the derived image of media `id` is in `folders`; nothing for an id that names no file.
    static std::optional<std::string> _derivedPathIn(const PatientFolders& folders, Kind kind,
                                                     const std::string& id);
    // Where the derived image is when the media exists (edited or uploaded); nothing otherwise. Looks
    // for the patient folder again when the media is not in the remembered one (it may have been
    // renamed).
    std::optional<DerivedImage> _derivedImage(Kind kind, std::shared_ptr<const PatientFolders> remembered,
                                              const std::optional<std::string>& configured,
                                              const std::string& userId, const std::string& patientId,
                                              const std::string& id);
    // The derived image at `path` when its media was seen with it and neither has changed since: no look
    // at the media's folder. Nothing otherwise.
    std::optional<core::FileHandle> _openKnown(const std::string& path);
    // The derived image when it is there and was made from its source as it is now.
    std::optional<core::FileHandle> _openCurrent(const DerivedImage& derived);
    // Makes the derived image again from its source and opens it; nothing when that fails, or when it
    // failed lately for the same source and its pause has not ended.
    boost::asio::awaitable<std::optional<core::FileHandle>> _remake(Kind kind, const DerivedImage& derived);

    settings::ISourceFolderRepository& sourceFolderRepository_;
    core::storage::IDerivedImageMaker& derivedImageMaker_;
    log::ILogRepository& logRepository_;
    std::shared_ptr<core::FolderWatch> folderWatch_;
    // Thumbnails and previews served lately (a grid of thumbnails is fetched again and again).
    core::FileContentCache files_{32u << 20, 2u << 20};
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
    // Patient folders found so far, by source folder, user id and patient id.
    std::unordered_map<std::string, std::shared_ptr<const PatientFolders>> patientFolders_;
};

} // namespace orvane::api
