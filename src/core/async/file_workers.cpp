/*
 * Owns the file thread pool; destruction joins it, waiting for jobs first.
 */
#include "core/async/file_workers.h"

namespace orvane::core {

FileWorkers::FileWorkers(unsigned threads) : pool_(threads) {}

FileWorkers::~FileWorkers() {
    join();
}

void FileWorkers::join() {
    pool_.join();
}

} // namespace orvane::core
