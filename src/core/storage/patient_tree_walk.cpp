/*
 * Walks the source folder through directory descriptors: the staging folder first, then every
 * folder named as a user, then every folder inside it named as a patient. Each patient's four
 * subfolders are opened and handed to the visitor together. Children are opened relative to their
 * parent with O_NOFOLLOW, and the visitor's stopped() is checked before each user and patient
 * entry.
 */
#include "core/storage/patient_tree_walk.h"

#include "core/storage/storage_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace orvane::core::storage {

namespace {

namespace fs = std::filesystem;

// A failed open (a negative descriptor) becomes a null folder, which callers treat as absent.
std::unique_ptr<WalkedFolder> opened(int fd, const fs::path& path) {
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<WalkedFolder>(fd, path);
}

void walkUserFolder(const WalkedFolder& user, PatientTreeWalk::Visitor& visitor) {
    for (const std::string& name : user.names()) {
        if (visitor.stopped()) {
            return;
        }
        if (!StorageLayout::extractPatientIdFromFolderName(name)) {
            continue;
        }
        const auto patient = user.openChild(name);
        if (!patient) {
            continue;
        }
        auto sub = [&patient](SubFolder which) {
            return patient->openChild(std::string(StorageLayout::subFolderName(which)));
        };
        // A missing or unopenable subfolder is passed as null. The pointers are valid only during
        // patientFolder, since these folders close at the end of this iteration.
        const auto medias = sub(SubFolder::medias);
        const auto edited = sub(SubFolder::edited);
        const auto thumb = sub(SubFolder::thumb);
        const auto preview = sub(SubFolder::preview);
        visitor.patientFolder({*patient, medias.get(), edited.get(), thumb.get(), preview.get()});
    }
}

} // namespace

std::unique_ptr<WalkedFolder> WalkedFolder::openRoot(const fs::path& path) {
    return opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
}

std::unique_ptr<WalkedFolder> WalkedFolder::openChild(const std::string& name) const {
    // O_NOFOLLOW makes a symbolic link fail to open, so linked folders are skipped.
    return opened(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                  path_ / name);
}

std::vector<std::string> WalkedFolder::names() const {
    std::vector<std::string> out;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and fd_ stays open.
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

bool WalkedFolder::look(const std::string& name, struct stat& info) const {
    return ::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// With flag 0 only non-directories are removed; a folder name fails.
bool WalkedFolder::remove(const std::string& name) const {
    return ::unlinkat(fd_.get(), name.c_str(), 0) == 0;
}

void PatientTreeWalk::run(const fs::path& sourceFolder, Visitor& visitor) {
    const auto source = WalkedFolder::openRoot(sourceFolder);
    if (!source) {
        return;
    }
    // Uploads cut off by a crash left their staged bytes here.
    if (const auto staging = source->openChild(StorageLayout::kStagingFolderName)) {
        visitor.stagingFolder(*staging);
    }
    for (const std::string& name : source->names()) {
        if (visitor.stopped()) {
            return;
        }
        if (!StorageLayout::userIdOfFolderName(name)) {
            continue;
        }
        if (const auto user = source->openChild(name)) {
            walkUserFolder(*user, visitor);
        }
    }
}

} // namespace orvane::core::storage
