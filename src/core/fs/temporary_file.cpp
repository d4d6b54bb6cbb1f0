/*
 * Creates a file under a random hidden name with an exclusive open, writes bytes to it while
 * keeping a running size, and then either commits it (fsync, close, rename, then a sync of the
 * target's folder) or unlinks it when the object is destroyed or assigned over. `path_` records
 * ownership of the name. A move, a commit or a removal clears it, so `_remove` unlinks only a name
 * this object still holds.
 */
#include "core/fs/temporary_file.h"

#include "core/fs/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <system_error>
#include <unistd.h>

namespace orvane::core {

namespace {

// Reads errno when it throws, so call it straight after the failing call, before anything else can
// change errno.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Twelve random lower-case hexadecimal digits.
std::string randomSuffix() {
    // Each thread has its own engine, seeded once, so threads creating files at the same time
    // neither share nor race on its state.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string out;
    auto value = engine();
    for (int i = 0; i < 12; ++i) {
        // Each digit takes the next four bits from the low end, so twelve digits use 48 of the 64
        // bits drawn.
        out += hex[(value >> (i * 4)) & 0xF];
    }
    return out;
}

} // namespace

TemporaryFile TemporaryFile::create(const std::filesystem::path& folder) {
    const auto where = folder.empty() ? std::filesystem::path(".") : folder;
    // Attempts 0 through 8 make at most nine tries. Only a name clash (EEXIST) tries again; any
    // other failure throws at once.
    for (int attempt = 0;; ++attempt) {
        auto temp = where / (std::string(kTemporaryPrefix) + randomSuffix() + std::string(kTemporarySuffix));
        // O_EXCL makes the open fail instead of taking over a file that already has this name; the
        // process umask still filters 0644.
        UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() >= 0) {
            return TemporaryFile(std::move(temp), std::move(fd));
        }
        // Another name is drawn in the rare case one is taken.
        if (errno != EEXIST || attempt == 8) {
            throwErrno("Cannot create " + temp.string());
        }
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), size_(other.size_) {
    // The moved-from object no longer owns a name, so its destructor unlinks nothing; UniqueFd's
    // move has already taken its descriptor.
    other.path_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // Unlinks the name this object held before it takes over the other object's name.
        _remove();
        path_ = std::move(other.path_);
        other.path_.clear();
        fd_ = std::move(other.fd_);
        size_ = other.size_;
    }
    return *this;
}

TemporaryFile::~TemporaryFile() {
    _remove();
}

void TemporaryFile::_remove() noexcept {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    fd_ = UniqueFd(-1);
}

void TemporaryFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("Cannot write " + path_.string());
        }
        // write may take fewer bytes than asked, so the loop goes on with the rest, and size_
        // counts only what was actually written.
        bytes.remove_prefix(static_cast<std::size_t>(written));
        size_ += static_cast<std::uint64_t>(written);
    }
}

void TemporaryFile::clear() {
    // Also moves the offset back to 0, so the next append writes at the start instead of after a
    // gap of zeros.
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
        throwErrno("Cannot empty " + path_.string());
    }
    size_ = 0;
}

void TemporaryFile::commitAs(const std::filesystem::path& target) {
    // The fsync comes before the rename; without it, a crash could leave the target name pointing
    // at content that never reached the disk.
    if (::fsync(fd_.get()) != 0) {
        throwErrno("Cannot flush " + path_.string());
    }
    // A close can report a write error that the writes did not (on network file systems).
    if (::close(fd_.release()) != 0) {
        throwErrno("Cannot close " + path_.string());
    }
    // rename replaces an existing target in one step, so readers see either the old file or the
    // new one.
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        throwErrno("Cannot rename " + path_.string() + " to " + target.string());
    }
    // From here on the name belongs to the target, so the destructor must not unlink it; if the
    // rename fails, path_ is still set and the destructor removes the file.
    path_.clear();
    // Only the target's folder: should a crash undo the temporary name's removal from another folder,
    // the start-up repair removes it.
    auto folder = target.parent_path();
    syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
}

void syncFolder(const std::filesystem::path& folder) noexcept {
    // The folder is opened read-only just to fsync it; a folder that cannot be opened is skipped
    // without a word.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

} // namespace orvane::core
