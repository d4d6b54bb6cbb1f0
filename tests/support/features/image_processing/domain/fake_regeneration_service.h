#pragma once
// A regeneration the test drives: each run is a progress source the test sends values to itself (the
// current one is `current()`); cancel() ends the run; the statistics are what the test sets.
#include "features/image_processing/domain/i_regeneration_service.h"

#include <memory>
#include <mutex>

namespace orvane::test {

class FakeRegenerationService : public image_processing::IRegenerationService {
public:
    std::shared_ptr<core::Broadcast<image_processing::RegenerationProgressEntity>>
    regenerateAllImages(image_processing::RegenerationType, bool) override {
        std::lock_guard lock(mutex_);
        run_ = std::make_shared<core::Broadcast<image_processing::RegenerationProgressEntity>>();
        return run_;
    }
    boost::asio::awaitable<void> cancel() override {
        if (auto run = current()) {
            run->close();
        }
        co_return;
    }
    boost::asio::awaitable<image_processing::RegenerationStats>
    getRegenerationStats(image_processing::RegenerationType) override {
        co_return stats;
    }
    std::shared_ptr<core::Broadcast<image_processing::RegenerationProgressEntity>> current() {
        std::lock_guard lock(mutex_);
        return run_;
    }

    // What getRegenerationStats answers; set before the code under test runs.
    image_processing::RegenerationStats stats{100, 0};

private:
    std::mutex mutex_;
    std::shared_ptr<core::Broadcast<image_processing::RegenerationProgressEntity>> run_;
};

} // namespace orvane::test
