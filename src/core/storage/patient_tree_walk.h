#pragma once
// The walk over the patient folders of a source folder, as the storage layout lays them out: the
// staging folder of uploads, then each user folder's patient folders with their sub-folders. Every
// folder below the source folder is opened relative to its parent's descriptor and refused when it is a
// link, so that no step of the walk, and nothing done to what it meets, can be sent elsewhere by a
// link, even one swapped in while the walk runs. Nothing else is entered.
// Blocking file-system work: run it on a worker, never on the app loop.
#include "core/fs/unique_fd.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::core::storage {

// A folder opened by the walk.
class WalkedFolder {
public:
    WalkedFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    // The source folder itself, as the user chose it (it may be a link); nothing when it cannot be opened.
    static std::unique_ptr<WalkedFolder> openRoot(const std::filesystem::path& path);
    // A folder inside this one; nothing when it is missing, a link or not a folder.
    std::unique_ptr<WalkedFolder> openChild(const std::string& name) const;
    // The names of the entries, without "." and "..". Empty when the folder cannot be read.
    std::vector<std::string> names() const;
    // The entry's own status (a link is described, not followed).
    bool look(const std::string& name, struct stat& info) const;
    // Removes a file of this folder; a link is removed itself, never what it points to.
    bool remove(const std::string& name) const;
    std::filesystem::path pathOf(const std::string& name) const { return path_ / name; }

private:
    UniqueFd fd_;
    std::filesystem::path path_;
};

class PatientTreeWalk {
public:
    // A patient folder and those of its sub-folders that are there (null for one that is missing, a
    // link or not a folder).
    struct PatientFolder {
        const WalkedFolder& folder;
        const WalkedFolder* medias;
        const WalkedFolder* edited;
        const WalkedFolder* thumb;
        const WalkedFolder* preview;
    };

    class Visitor {
    public:
        virtual ~Visitor() = default;
        // Asked before each entry of the source folder and of each user folder: once true, the walk ends.
        virtual bool stopped() = 0;
        // The staging folder of uploads, when there is one; met first.
        virtual void stagingFolder(const WalkedFolder& staging) = 0;
        virtual void patientFolder(const PatientFolder& patient) = 0;
    };

    // Walks `sourceFolder`; a source folder that cannot be opened is met as an empty one.
    static void run(const std::filesystem::path& sourceFolder, Visitor& visitor);
};

} // namespace orvane::core::storage
