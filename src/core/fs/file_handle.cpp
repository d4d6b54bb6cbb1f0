/*
 * Opens a path once and checks through the descriptor that it is a regular file, giving a handle
 * with the file's identity and a shared descriptor. readContent then reads that handle whole with
 * pread, or copies content already held in memory.
 */
#include "core/fs/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane::core {

// The modification time becomes nanoseconds, so 2 s and 5 ns give 2000000005.
FileIdentity fileIdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<FileHandle> openRegularFile(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO at that name is looked at, not waited on.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // No file, or a non-folder on the way, answers nothing. Other failures, such as a refused
        // permission, throw.
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    }
    struct stat info {};
    // fstat on the open descriptor describes the file actually opened, even if another file is
    // renamed over the path afterwards.
    if (::fstat(fd.get(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot look at " + path.string());
    }
    // Folders, devices and FIFOs answer nothing.
    if (!S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    FileHandle handle;
    handle.identity = fileIdentityOf(info);
    // Copies of the handle share one open descriptor.
    handle.fd = std::make_shared<const UniqueFd>(std::move(fd));
    return handle;
}

std::string readContent(const FileHandle& handle) {
    // A handle with kept content is answered with a copy of it, without touching the disk.
    if (handle.content) {
        return *handle.content;
    }
    std::string content(handle.size(), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        // pread reads at an explicit offset and leaves the descriptor's position alone, so handles
        // sharing the descriptor do not disturb each other.
        auto n =
            ::pread(handle.fd->get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot read an open file");
        }
        // End of file before the size seen at open means the file shrank; the result is cut to the
        // bytes read, and callers compare its length with the size.
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    return content;
}

} // namespace orvane::core
