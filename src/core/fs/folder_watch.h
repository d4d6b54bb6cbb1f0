#pragma once
// Looks whether files are in folders, and remembers what it saw until the kernel reports a change:
// each folder looked in is watched (inotify), and a mark given for a file turns on as soon as its name
// is removed, renamed or replaced, its content or attributes change (a photograph rewritten in place),
// its folder is removed or moved, or more changes came than the kernel could queue. Reading a mark costs
// no system call: a grid of thumbnails asks hundreds of times a second whether the same photographs are
// still there, and each look at the disk walks the whole path.
//
// The kernel queues each change as it is made; the queue is read on the loop that owns the watch at its
// next turn, or at once by catchUp (after a change this program made itself). Only folders on local
// disks are watched: a network share does not report what other machines change there. Used on the
// loop's thread only.
#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::core {

class FolderWatch {
public:
    // Turns true when the file may have changed; never turns false again.
    using Mark = std::shared_ptr<const bool>;

    struct Seen {
        // Whether a regular file is there (a link to one counts, as stat sees it).
        bool regularFile = false;
        // Set when it is a regular file itself (not a link) in a folder that can be watched.
        Mark mark;
        // The file's last change (content, name or attributes: its ctime), in nanoseconds since the
        // epoch; 0 when no regular file is there.
        std::int64_t changedNanoseconds = 0;
    };

    // Watches at most `folderLimit` folders at once; past it, all marks turn on and it starts afresh.
    explicit FolderWatch(boost::asio::any_io_executor loop, std::size_t folderLimit = 1024);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Looks at `name` in `folder` (one lstat, and a stat for a link). A name that is no single file name
    // names nothing. Throws std::filesystem::filesystem_error when the look fails otherwise than by
    // absence (a refused permission).
    Seen look(const std::filesystem::path& folder, std::string_view name);

    // Reads the changes reported so far, so that the marks show them now.
    void catchUp();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace orvane::core
