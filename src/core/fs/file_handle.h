#pragma once
// A regular file ready to be answered with: either open (sent from the descriptor, never read whole
// into memory) or its content already in memory, together with its identity as it was opened.
#include "core/fs/atomic_file.h"
#include "core/fs/unique_fd.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct stat;

namespace orvane::core {

struct FileHandle {
    FileIdentity identity;
    // Set when the file is open; shared so that an answer can be copied while it is being sent.
    std::shared_ptr<const UniqueFd> fd;
    // Set when the content is in memory (then `fd` may be unset).
    std::shared_ptr<const std::string> content;

    std::uint64_t size() const { return static_cast<std::uint64_t>(identity.size); }
};

// Opens the regular file at `path` (links followed) for reading; nothing when no regular file is
// there (no such name, a missing folder on the way, a folder, a device, a FIFO). Throws
// std::system_error on other failures, such as a refused permission. One open and one fstat.
std::optional<FileHandle> openRegularFile(const std::filesystem::path& path);

// The content of an open handle, read from its start with pread (the descriptor's own offset is left
// alone). A file that shrank since it was opened gives what is there. Throws std::system_error.
std::string readContent(const FileHandle& handle);

// The identity of a file from what stat/fstat gave.
FileIdentity fileIdentityOf(const struct stat& info);

} // namespace orvane::core
