#pragma once
// The image worker pool: one thread per core, where decoding, resizing and encoding run so that
// the app loop is never blocked by a photograph. It also owns the memory budget that the decodes
// running on it share, so that a few huge pictures at once cannot exhaust the machine's memory.
#include "core/async/asio_executor.h"
#include "core/async/memory_budget.h"

#include <boost/asio/thread_pool.hpp>

#include <cstddef>

namespace orvane::core {

// The workers' executor; whoever is handed it to run image jobs also reaches the budget those jobs
// share.
class ImageWorkerExecutor : public AsioExecutor {
public:
    ImageWorkerExecutor(boost::asio::any_io_executor executor, MemoryBudget& decodeBudget)
        : AsioExecutor(std::move(executor)), decodeBudget_(decodeBudget) {}
    MemoryBudget& decodeBudget() const { return decodeBudget_; }

private:
    MemoryBudget& decodeBudget_;
};

class ImageWorkers {
public:
    // What the decodes running at once may hold: with two huge pictures at once the whole program
    // stays well under 1 GiB, and one photograph of 50 megapixels still decodes whole.
    static constexpr std::size_t kDefaultDecodeBudget = std::size_t{512} << 20;

    // 0 threads means one per core.
    explicit ImageWorkers(unsigned threads = 0, std::size_t decodeBudgetBytes = kDefaultDecodeBudget);
    ~ImageWorkers();
    ImageWorkers(const ImageWorkers&) = delete;
    ImageWorkers& operator=(const ImageWorkers&) = delete;

    boost::asio::any_io_executor asioExecutor() { return pool_.get_executor(); }
    ImageWorkerExecutor& executor() { return executor_; }
    MemoryBudget& decodeBudget() { return decodeBudget_; }
    // Waits for running jobs and stops the threads.
    void join();

private:
    MemoryBudget decodeBudget_;
    boost::asio::thread_pool pool_;
    ImageWorkerExecutor executor_;
};

} // namespace orvane::core
