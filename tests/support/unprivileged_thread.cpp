#include "support/unprivileged_thread.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orvane::test {

namespace {

// Both capabilities sit in the first word of the sets.
constexpr std::uint32_t kPermissionOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// On the calling thread only (pid 0 names it): glibc has no wrapper, and its setuid-style calls would
// change every thread of the process.
void dropPermissionOverrides() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        throw std::system_error(errno, std::generic_category(), "capget");
    }
    data[0].effective &= ~kPermissionOverrides;
    data[0].permitted &= ~kPermissionOverrides;
    data[0].inheritable &= ~kPermissionOverrides;
    if (::syscall(SYS_capset, &header, data) != 0) {
        throw std::system_error(errno, std::generic_category(), "capset");
    }
}

} // namespace

UnprivilegedThread::UnprivilegedThread() {
    boost::asio::post(pool_, boost::asio::use_future([] { dropPermissionOverrides(); })).get();
}

UnprivilegedThread::~UnprivilegedThread() {
    pool_.join();
}

} // namespace orvane::test
