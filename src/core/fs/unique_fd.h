#pragma once
// Owns one open file descriptor and closes it when it goes out of scope.
#include <unistd.h>

namespace orvane::core {

class UniqueFd {
public:
    // Takes `fd` as ::open returns it; a negative value owns nothing.
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = other.release();
        }
        return *this;
    }

    int get() const { return fd_; }
    // Gives the descriptor up without closing it (for a close whose failure must be seen).
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace orvane::core
