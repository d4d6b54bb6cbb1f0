#pragma once
// A file being written under a hidden temporary name (".orvane.<12 hex digits>.tmp") until it is
// committed: flushed to disk and renamed to its real name, so that the real name shows the whole
// content or nothing. A temporary file dropped before its commit is removed. Its calls block: run
// them off the app loop.
#include "core/fs/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvane::core {

class TemporaryFile {
public:
    // A new, empty temporary file in `folder`. Throws std::system_error (the system's reason).
    static TemporaryFile create(const std::filesystem::path& folder);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    // Removes the file when it was not committed.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Appends `bytes`. Throws std::system_error.
    void append(std::string_view bytes);
    // Empties the file (an upload whose file part is replaced by a later one). Throws std::system_error.
    void clear();
    std::uint64_t size() const { return size_; }
    // The temporary name; empty once committed or removed.
    const std::filesystem::path& path() const { return path_; }

    // Flushes the content to disk, renames the file to `target` (a folder of the same file system,
    // this one or another) and syncs the target's folder, so that the name survives a crash. An existing
    // `target` is replaced. Afterwards this object owns nothing. Throws std::system_error; the
    // temporary file stays then, and is removed with this object.
    void commitAs(const std::filesystem::path& target);

private:
    TemporaryFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    void _remove() noexcept;

    std::filesystem::path path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// Syncs the folder itself (its list of names) to disk; failures are ignored, as a folder that cannot
// be opened for it has nothing this program can do about it.
void syncFolder(const std::filesystem::path& folder) noexcept;

} // namespace orvane::core
