#pragma once
// A thread on which permission bits bind as they bind an ordinary user, even when the tests run as root
// (continuous integration does). It keeps user id 0, so the owner's bits of the files the tests make
// apply, but it gives up for good the two capabilities that let root pass them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH). Capabilities belong to a thread: the rest of the test program keeps them.
// access() judges root by its permitted capabilities, so both the effective and the permitted set lose
// them, which cannot be undone: the thread ends with this object.
#include "core/async/asio_executor.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace orvane::test {

class UnprivilegedThread {
public:
    // Starts the thread and waits until it has given the capabilities up; throws when it cannot.
    UnprivilegedThread();
    // Waits for the work given and ends the thread.
    ~UnprivilegedThread();
    UnprivilegedThread(const UnprivilegedThread&) = delete;
    UnprivilegedThread& operator=(const UnprivilegedThread&) = delete;

    boost::asio::any_io_executor asioExecutor() { return pool_.get_executor(); }
    core::IExecutor& executor() { return executor_; }

private:
    boost::asio::thread_pool pool_{1};
    core::AsioExecutor executor_{pool_.get_executor()};
};

} // namespace orvane::test
