#include "features/image_processing/application/repair/patient_tree_sweep.h"

#include "core/fs/atomic_file.h"

#include "core/fs/unique_fd.h"
#include "core/storage/storage_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::image_processing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

using core::storage::StorageLayout;
using core::storage::SubFolder;

Clock::time_point modificationTime(const struct stat& info) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// An open folder. Every folder below the source folder is opened relative to its parent's descriptor
// and refused when it is a link, so that no step of the walk, and no removal, can be sent elsewhere by
// a link, even one swapped in while the walk runs.
class Folder {
public:
    Folder(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

    // The source folder itself, as the user chose it (it may be a link).
    static std::unique_ptr<Folder> openRoot(const fs::path& path) {
        return opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
    }

    // A folder inside this one; nothing when it is missing, a link or not a folder.
    std::unique_ptr<Folder> openChild(const std::string& name) const {
        return opened(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                      path_ / name);
    }

    // The names of the entries, without "." and "..". Empty when the folder cannot be read.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        const int copy = ::dup(fd_.get());
        if (copy < 0) {
            return out;
        }
        DIR* stream = ::fdopendir(copy);
        if (stream == nullptr) {
            ::close(copy);
            return out;
        }
        ::rewinddir(stream);
        while (const dirent* entry = ::readdir(stream)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                out.emplace_back(name);
            }
        }
        ::closedir(stream);
        return out;
    }

    // The entry's own status (a link is described, not followed).
    bool look(const std::string& name, struct stat& info) const {
        return ::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Removes a file of this folder; a link is removed itself, never what it points to.
    bool remove(const std::string& name) const { return ::unlinkat(fd_.get(), name.c_str(), 0) == 0; }

    fs::path pathOf(const std::string& name) const { return path_ / name; }

private:
    static std::unique_ptr<Folder> opened(int fd, const fs::path& path) {
        if (fd < 0) {
            return nullptr;
        }
        return std::make_unique<Folder>(fd, path);
    }

    core::UniqueFd fd_;
    fs::path path_;
};

class Sweep {
public:
    Sweep(const PatientTreeSweep::Options& options, const std::atomic<bool>& cancel)
        : options_(options), cancel_(cancel) {}

    PatientTreeSweep::Result run(const fs::path& sourceFolder) {
        if (auto root = Folder::openRoot(sourceFolder)) {
            sweepSourceFolder(*root);
        }
        // Newest first: the photographs stored just before a crash are the likeliest to be looked at.
        std::stable_sort(found_.begin(), found_.end(),
                         [](const Found& a, const Found& b) { return a.modified > b.modified; });
        for (Found& found : found_) {
            result_.photographs.push_back(std::move(found.photograph));
        }
        return std::move(result_);
    }

private:
    struct Found {
        PatientTreeSweep::Photograph photograph;
        Clock::time_point modified;
    };

    bool cancelled() {
        if (cancel_.load()) {
            result_.cancelled = true;
        }
        return result_.cancelled;
    }

    void sweepSourceFolder(const Folder& source) {
        // Uploads cut off by a crash left their staged bytes here.
        if (auto staging = source.openChild(StorageLayout::kStagingFolderName)) {
            removeTemporaries(*staging);
        }
        for (const std::string& name : source.names()) {
            if (cancelled()) {
                return;
            }
            if (!StorageLayout::userIdOfFolderName(name)) {
                continue;
            }
            if (auto user = source.openChild(name)) {
                sweepUserFolder(*user);
            }
        }
    }

    void sweepUserFolder(const Folder& user) {
        for (const std::string& name : user.names()) {
            if (cancelled()) {
                return;
            }
            if (!StorageLayout::extractPatientIdFromFolderName(name)) {
                continue;
            }
            if (auto patient = user.openChild(name)) {
                sweepPatientFolder(*patient);
            }
        }
    }

    void sweepPatientFolder(const Folder& patient) {
        removeTemporaries(patient);
        std::unique_ptr<Folder> medias;
        std::unique_ptr<Folder> edited;
        for (const SubFolder which : StorageLayout::kAllSubFolders) {
            auto folder = patient.openChild(std::string(StorageLayout::subFolderName(which)));
            if (folder == nullptr) {
                continue;
            }
            removeTemporaries(*folder);
            if (which == SubFolder::medias) {
                medias = std::move(folder);
            } else if (which == SubFolder::edited) {
                edited = std::move(folder);
            }
        }
        if (medias) {
            listPhotographs(*medias, edited.get());
        }
    }

    void removeTemporaries(const Folder& folder) {
        for (const std::string& name : folder.names()) {
            if (cancelled()) {
                return;
            }
            struct stat info {};
            if (!PatientTreeSweep::isTemporaryFileName(name) || !folder.look(name, info) ||
                !S_ISREG(info.st_mode) || modificationTime(info) >= options_.removeTemporariesOlderThan) {
                continue;
            }
            if (folder.remove(name)) {
                ++result_.temporaryFilesRemoved;
            } else if (errno != ENOENT) {
                result_.removalFailures.push_back(folder.pathOf(name).string() + ": " + std::strerror(errno));
            }
        }
    }

    void listPhotographs(const Folder& medias, const Folder* edited) {
        for (const std::string& name : medias.names()) {
            if (cancelled()) {
                return;
            }
            struct stat info {};
            if (!StorageLayout::isPhotographFileName(name) || !medias.look(name, info) ||
                !S_ISREG(info.st_mode) || modificationTime(info) >= options_.listPhotographsOlderThan) {
                continue;
            }
            const std::string mediaPath = medias.pathOf(name).string();
            struct stat editedInfo {};
            const bool hasEdited =
                edited != nullptr && edited->look(name, editedInfo) && S_ISREG(editedInfo.st_mode);
            found_.push_back(
                {{mediaPath, hasEdited ? edited->pathOf(name).string() : mediaPath}, modificationTime(info)});
        }
    }

    const PatientTreeSweep::Options& options_;
    const std::atomic<bool>& cancel_;
    PatientTreeSweep::Result result_;
    std::vector<Found> found_;
};

} // namespace

PatientTreeSweep::Result PatientTreeSweep::run(const fs::path& sourceFolder, const Options& options,
                                               const std::atomic<bool>& cancel) {
    return Sweep(options, cancel).run(sourceFolder);
}

bool PatientTreeSweep::isTemporaryFileName(std::string_view name) {
    return core::isTemporaryFileName(name);
}

} // namespace orvane::image_processing
