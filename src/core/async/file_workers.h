#pragma once
// The file worker pool: a few threads where small disk work runs (upload bytes staged and committed,
// patient folders made, renamed and deleted, information files written, large originals sent), apart
// from the image workers, so that such work never waits behind photographs being decoded.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace orvane::core {

class FileWorkers {
public:
    // Disk work waits on the disk, not on the cores: two threads let one write go on while another
    // waits for its flush.
    static constexpr unsigned kDefaultThreads = 2;

    explicit FileWorkers(unsigned threads = kDefaultThreads);
    ~FileWorkers();
    FileWorkers(const FileWorkers&) = delete;
    FileWorkers& operator=(const FileWorkers&) = delete;

    boost::asio::any_io_executor asioExecutor() { return pool_.get_executor(); }
    // Waits for the queued and running jobs and stops the threads.
    void join();

private:
    boost::asio::thread_pool pool_;
};

} // namespace orvane::core
