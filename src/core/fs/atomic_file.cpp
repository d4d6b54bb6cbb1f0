#include "core/fs/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvane::core {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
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
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string randomSuffix() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string out;
    auto value = engine();
    for (int i = 0; i < 12; ++i) {
        out += hex[(value >> (i * 4)) & 0xF];
    }
    return out;
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view content) {
    auto folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    auto temp = folder / ("." + path.filename().string() + "." + randomSuffix() + ".tmp");
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        throwErrno("Cannot create " + temp.string());
    }
    try {
        const char* data = content.data();
        std::size_t left = content.size();
        while (left > 0) {
            ssize_t written = ::write(fd.get(), data, left);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno("Cannot write " + temp.string());
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        if (::fsync(fd.get()) != 0) {
            throwErrno("Cannot flush " + temp.string());
        }
        if (::close(fd.release()) != 0) {
            throwErrno("Cannot close " + temp.string());
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            throwErrno("Cannot rename " + temp.string() + " to " + path.string());
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

std::string readWholeFile(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throwErrno("Cannot open " + path.string());
    }
    // Read straight into a string of the file's size (served photographs and derived images are read
    // whole on every request); the loop still follows the file if it changes size meanwhile.
    struct stat info {};
    std::string out;
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        out.resize(static_cast<std::size_t>(info.st_size) + 1);
    } else {
        out.resize(1 << 16);
    }
    std::size_t filled = 0;
    for (;;) {
        if (filled == out.size()) {
            out.resize(out.size() * 2);
        }
        ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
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
    }
    out.resize(filled);
    return out;
}

} // namespace orvane::core
