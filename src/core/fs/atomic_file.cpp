#include "core/fs/atomic_file.h"

#include "core/fs/file_handle.h"
#include "core/fs/temporary_file.h"
#include "core/fs/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvane::core {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

bool isTemporaryFileName(std::string_view name) {
    // ".<anything>.<12 hex digits>.tmp": today's ".orvane.<hex>.tmp" and the earlier ".<name>.<hex>.tmp".
    constexpr std::size_t digits = 12;
    if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    name.remove_suffix(kTemporarySuffix.size());
    if (name.size() < 1 + 1 + 1 + digits || name[name.size() - digits - 1] != '.') {
        return false;
    }
    return isLowerHex(name.substr(name.size() - digits));
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content) {
    auto file = TemporaryFile::create(path.parent_path());
    file.append(content);
    file.commitAs(path);
}

namespace {

// Reads from the start of an open file to its end. `size` is the file's size when known (0 otherwise).
std::string readToEnd(int fd, std::size_t size, const std::filesystem::path& path) {
    // Read straight into a string of the file's size (served photographs and derived images are read
    // whole on every request); the loop still follows a file whose size was not known.
    std::string out;
    out.resize(size > 0 ? size + 1 : std::size_t{1} << 16);
    std::size_t filled = 0;
    for (;;) {
        if (filled == out.size()) {
            out.resize(out.size() * 2);
        }
        ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("Cannot read " + path.string());
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
        // Files are replaced whole (written aside, then renamed), never grown in place: once the size
        // the file had when opened is read, the read that would say "end of file" is saved.
        if (size > 0 && filled == size) {
            break;
        }
    }
    out.resize(filled);
    return out;
}

} // namespace

std::string readWholeFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throwErrno("Cannot open " + path.string());
    }
    struct stat info {};
    const bool sized = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    return readToEnd(fd.get(), sized ? static_cast<std::size_t>(info.st_size) : 0, path);
}

std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path) {
    return regularFileIdentity(path.native());
}

std::optional<FileIdentity> regularFileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return fileIdentityOf(info);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, FileIdentity* identity) {
    auto handle = openRegularFile(path);
    if (!handle) {
        return std::nullopt;
    }
    if (identity != nullptr) {
        *identity = handle->identity;
    }
    return readToEnd(handle->fd->get(), static_cast<std::size_t>(handle->identity.size), path);
}

} // namespace orvane::core
