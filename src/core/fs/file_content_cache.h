#pragma once
// Keeps the content of recently read small files in memory, so that a tablet scrolling through a grid
// of thumbnails costs one look at each file instead of opening and reading it. An entry is given only
// while the file at its path is still the same file: same device, inode, size and modification time
// (files are replaced by writing aside and renaming, which makes a new inode). The least recently used
// entries go first once the total passes the budget. Not thread-safe: one owner thread.
#include "core/fs/atomic_file.h"
#include "core/fs/file_handle.h"

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvane::core {

class FileContentCache {
public:
    // `budget`: bytes of content kept in all; `largestEntry`: larger files are read but not kept.
    FileContentCache(std::size_t budget, std::size_t largestEntry);

    // Paths are taken as text (a path's native form): a grid of thumbnails asks for hundreds a second,
    // and a path object costs more to build than the look at the file.

    // The content of the regular file at `path` (links followed); nothing when no regular file is
    // there. Throws std::system_error on other failures, as readRegularFile does.
    std::optional<std::string> read(const std::string& path);

    // The regular file at `path` ready to be answered with: its kept content (shared, not copied) when
    // it is at most `largestInMemory` bytes (and small enough to keep), else the open file, which the
    // server sends with sendfile: for larger files that saves more than the open costs. Nothing when
    // no regular file is there; throws std::system_error on other failures.
    std::optional<FileHandle> open(const std::string& path,
                                   std::size_t largestInMemory = static_cast<std::size_t>(-1));

    bool holds(const std::string& path) const;
    std::size_t keptBytes() const { return kept_; }

private:
    struct Entry {
        std::string path;
        FileIdentity identity;
        std::shared_ptr<const std::string> content;
    };

    void _forget(const std::string& path);
    // The kept entry for `path` while the file there is still the same one.
    const Entry* _fresh(const std::string& path);
    void _keep(std::string path, const FileIdentity& identity, std::shared_ptr<const std::string> content);

    std::size_t budget_;
    std::size_t largestEntry_;
    std::size_t kept_ = 0;
    // Most recently used first.
    std::list<Entry> entries_;
    std::unordered_map<std::string, std::list<Entry>::iterator> byPath_;
};

} // namespace orvane::core
