#include "core/fs/folder_watch.h"

#include "core/fs/safe_paths.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace orvane::core {

namespace {

namespace fs = std::filesystem;

// What turns marks on: a name made, removed or moved in the folder, a file written or its attributes
// changed (every change of a file's ctime but a rename, which the names report), the folder itself
// removed or moved. (The kernel adds its own reports: the watch dropped, the disk unmounted, the queue
// overflowed.) A file written piece by piece gives one report per piece only while other reports come
// in between: the kernel merges a report with the one queued just before it when they are the same.
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

enum class Disk { local, other, unknown };

// Disks of this machine, where every change, whoever makes it, is reported. Network shares (NFS, SMB)
// and FUSE mounts are not: changes made by other machines, or behind the mount, are not reported.
Disk diskOf(const std::string& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) {
        return Disk::unknown;
    }
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
        return Disk::local;
    default:
        return Disk::other;
    }
}

enum class Kind { nothing, file, linkedFile };

struct Found {
    Kind kind = Kind::nothing;
    std::int64_t changedNanoseconds = 0;
};

// What `path` is, as lstat and then stat see it, and when the file there last changed. Absence (of the
// name or of a folder on the way) is nothing; other failures throw.
Found kindAt(const std::string& path) {
    auto fail = [&] {
        throw fs::filesystem_error("Cannot look at file", fs::path(path),
                                   std::error_code(errno, std::generic_category()));
    };
    auto changed = [](const struct stat& info) {
        return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    };
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        fail();
    }
    if (S_ISREG(info.st_mode)) {
        return {Kind::file, changed(info)};
    }
    if (!S_ISLNK(info.st_mode)) {
        return {};
    }
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        fail();
    }
    return S_ISREG(info.st_mode) ? Found{Kind::linkedFile, changed(info)} : Found{};
}

} // namespace

struct FolderWatch::State : std::enable_shared_from_this<State> {
    struct Folder {
        std::string path;
        std::unordered_map<std::string, std::shared_ptr<bool>> marks;
    };

    State(boost::asio::any_io_executor loop, std::size_t limit)
        : reports(std::move(loop)), folderLimit(limit) {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Without inotify (no instance left for this user), every look goes to the disk.
        if (fd >= 0) {
            reports.assign(fd);
        }
    }

    boost::asio::posix::stream_descriptor reports;
    const std::size_t folderLimit;
    std::unordered_map<int, Folder> folders;
    std::unordered_map<std::string, int> byPath;
    // Folders found not to be on a local disk, so that they are not asked about again.
    std::unordered_set<std::string> unwatchable;
    bool waiting = false;

    // The watch of `folder`, added when needed; -1 when it cannot be watched.
    int watchOf(const std::string& folder) {
        if (auto known = byPath.find(folder); known != byPath.end()) {
            return known->second;
        }
        if (!reports.is_open() || unwatchable.contains(folder)) {
            return -1;
        }
        switch (diskOf(folder)) {
        case Disk::local:
            break;
        case Disk::other:
            if (unwatchable.size() >= folderLimit) {
                unwatchable.clear();
            }
            unwatchable.insert(folder);
            return -1;
        case Disk::unknown:
            // No such folder (yet): asked again at the next look.
            return -1;
        }
        if (folders.size() >= folderLimit) {
            forgetAll();
        }
        // No such folder, no watch left for this user, or a refused permission: looked at every time.
        const int wd = ::inotify_add_watch(reports.native_handle(), folder.c_str(), kChanges);
        if (wd < 0 || folders.contains(wd)) {
            // (The same folder under another path has one watch: its reports could not be told apart.)
            return -1;
        }
        folders.emplace(wd, Folder{folder, {}});
        byPath.emplace(folder, wd);
        waitForReports();
        return wd;
    }

    Mark markOf(int wd, const std::string& name) {
        auto& mark = folders.at(wd).marks[name];
        if (!mark) {
            mark = std::make_shared<bool>(false);
        }
        return mark;
    }

    static void turnOn(Folder& folder) {
        for (auto& [name, mark] : folder.marks) {
            *mark = true;
        }
        folder.marks.clear();
    }

    void forget(std::unordered_map<int, Folder>::iterator folder, bool removeWatch) {
        turnOn(folder->second);
        if (removeWatch) {
            ::inotify_rm_watch(reports.native_handle(), folder->first);
        }
        byPath.erase(folder->second.path);
        folders.erase(folder);
    }

    void forgetAll() {
        while (!folders.empty()) {
            forget(folders.begin(), true);
        }
    }

    void apply(const inotify_event& event) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            // Some reports were lost: nothing seen so far can be trusted.
            for (auto& [wd, folder] : folders) {
                turnOn(folder);
            }
            return;
        }
        auto folder = folders.find(event.wd);
        if (folder == folders.end()) {
            return;
        }
        if ((event.mask & kFolderGone) != 0) {
            forget(folder, (event.mask & IN_IGNORED) == 0);
            return;
        }
        if (event.len > 0) {
            auto mark = folder->second.marks.find(event.name);
            if (mark != folder->second.marks.end()) {
                *mark->second = true;
                folder->second.marks.erase(mark);
            }
        }
    }

    void readReports() {
        if (!reports.is_open()) {
            return;
        }
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(reports.native_handle(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (got <= 0) {
                // The queue cannot be read: stop trusting what was seen, and look every time from now on.
                forgetAll();
                reports.close();
                return;
            }
            for (const char* at = buffer; at < buffer + got;) {
                const auto& event = *reinterpret_cast<const inotify_event*>(at);
                apply(event);
                at += sizeof(inotify_event) + event.len;
            }
        }
    }

    void waitForReports() {
        if (waiting || !reports.is_open()) {
            return;
        }
        waiting = true;
        reports.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           [self = shared_from_this()](const boost::system::error_code& error) {
                               self->waiting = false;
                               if (error || !self->reports.is_open()) {
                                   return;
                               }
                               self->readReports();
                               if (!self->folders.empty()) {
                                   self->waitForReports();
                               }
                           });
    }
};

FolderWatch::FolderWatch(boost::asio::any_io_executor loop, std::size_t folderLimit)
    : state_(std::make_shared<State>(std::move(loop), folderLimit)) {}

FolderWatch::~FolderWatch() {
    // The pending wait ends (cancelled) and lets the state go.
    boost::system::error_code ignored;
    state_->reports.close(ignored);
}

FolderWatch::Seen FolderWatch::look(const fs::path& folder, std::string_view name) {
    auto path = rootedChildText(folder, name);
    if (!path) {
        return {};
    }
    // The folder is watched before the look, so that a change made after it is reported.
    const int wd = state_->watchOf(folder.native());
    const Found found = kindAt(*path);
    switch (found.kind) {
    case Kind::nothing:
        return {};
    case Kind::linkedFile:
        // What a link points to may change anywhere: it is looked at every time.
        return {true, nullptr, found.changedNanoseconds};
    case Kind::file:
        break;
    }
    return {true, wd >= 0 ? state_->markOf(wd, std::string(name)) : nullptr, found.changedNanoseconds};
}

void FolderWatch::catchUp() {
    state_->readReports();
}

} // namespace orvane::core
