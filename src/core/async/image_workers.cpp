#include "core/async/image_workers.h"

#include <algorithm>
#include <thread>

namespace orvane::core {

namespace {
// hardware_concurrency may report 0, so there is always at least one thread.
unsigned threadCount(unsigned requested) {
    if (requested > 0) {
        return requested;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}
} // namespace

// Members are built in declaration order: the budget exists before the executor takes a reference
// to it.
ImageWorkers::ImageWorkers(unsigned threads, std::size_t decodeBudgetBytes)
    : decodeBudget_(decodeBudgetBytes), pool_(threadCount(threads)),
      executor_(pool_.get_executor(), decodeBudget_) {}

ImageWorkers::~ImageWorkers() {
    join();
}

void ImageWorkers::join() {
    pool_.join();
}

} // namespace orvane::core
