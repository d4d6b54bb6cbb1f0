#include "core/fs/file_content_cache.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvane::core {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

FileContentCache::Identity identityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct Opened {
    std::string content;
    FileContentCache::Identity identity;
};

// Reads the regular file at `path` and says which file it was (from the open file, so a file replaced
// between a look and the open is described as the one actually read).
std::optional<Opened> readWithIdentity(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO at that name is looked at, not waited on.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throwErrno("Cannot open " + path.string());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throwErrno("Cannot look at " + path.string());
    }
    if (!S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    Opened opened{std::string(static_cast<std::size_t>(info.st_size), '\0'), identityOf(info)};
    std::size_t filled = 0;
    while (filled < opened.content.size()) {
        ssize_t n = ::read(fd.get(), opened.content.data() + filled, opened.content.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throwErrno("Cannot read " + path.string());
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled != opened.content.size()) {
        // Cut short while being read: what was read is given, and the size no longer describes it.
        opened.content.resize(filled);
        opened.identity.size = -1;
    }
    return opened;
}

} // namespace

FileContentCache::FileContentCache(std::size_t budget, std::size_t largestEntry)
    : budget_(budget), largestEntry_(largestEntry) {}

std::optional<std::string> FileContentCache::read(const std::filesystem::path& path) {
    std::string key = path.string();
    auto known = byPath_.find(key);
    if (known != byPath_.end()) {
        struct stat info {};
        if (::stat(key.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            identityOf(info) == known->second->identity) {
            entries_.splice(entries_.begin(), entries_, known->second);
            return known->second->content;
        }
        _forget(key);
    }
    auto opened = readWithIdentity(path);
    if (!opened) {
        return std::nullopt;
    }
    if (opened->identity.size >= 0) {
        _keep(std::move(key), opened->identity, opened->content);
    }
    return std::move(opened->content);
}

bool FileContentCache::holds(const std::filesystem::path& path) const {
    return byPath_.contains(path.string());
}

void FileContentCache::_forget(const std::string& path) {
    auto known = byPath_.find(path);
    if (known == byPath_.end()) {
        return;
    }
    kept_ -= known->second->content.size();
    entries_.erase(known->second);
    byPath_.erase(known);
}

void FileContentCache::_keep(std::string path, const Identity& identity, const std::string& content) {
    if (content.size() > largestEntry_ || content.size() > budget_) {
        return;
    }
    while (kept_ + content.size() > budget_ && !entries_.empty()) {
        _forget(entries_.back().path);
    }
    entries_.push_front(Entry{path, identity, content});
    byPath_.emplace(std::move(path), entries_.begin());
    kept_ += content.size();
}

} // namespace orvane::core
