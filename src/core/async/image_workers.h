#pragma once
// The image worker pool: one thread per core, where decoding, resizing and encoding run so that
// the app loop is never blocked by a photograph.
#include "core/async/asio_executor.h"

#include <boost/asio/thread_pool.hpp>

namespace orvane::core {

class ImageWorkers {
public:
    // 0 threads means one per core.
    explicit ImageWorkers(unsigned threads = 0);
    ~ImageWorkers();
    ImageWorkers(const ImageWorkers&) = delete;
    ImageWorkers& operator=(const ImageWorkers&) = delete;

    boost::asio::any_io_executor asioExecutor() { return pool_.get_executor(); }
    IExecutor& executor() { return executor_; }
    // Waits for running jobs and stops the threads.
    void join();

private:
    boost::asio::thread_pool pool_;
    AsioExecutor executor_;
};

} // namespace orvane::core
