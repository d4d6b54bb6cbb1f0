#pragma once
// A log facade that keeps every record in memory, for tests that check log messages. Opening the
// latest log file or the logs folder does nothing, or fails as a test sets it.
#include "core/errors/errors.h"
#include "features/log/domain/i_log_repository.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

class FakeLogRepository : public log::ILogRepository {
public:
    struct Record {
        std::string level; // "info", "warning" or "exception"
        std::string message;
        std::string error; // the error's text form for exceptions
    };

    void logInfo(const std::string& message) override { add({"info", message, ""}); }
    void logWarning(const std::string& message) override { add({"warning", message, ""}); }
    void logException(const std::string& message, std::exception_ptr error,
                      const core::StackTrace&) override {
        add({"exception", message, core::describeError(error)});
    }
    boost::asio::awaitable<void> openLatestLogFile() override {
        if (openLatestLogFileFailure) {
            std::rethrow_exception(openLatestLogFileFailure);
        }
        co_return;
    }
    boost::asio::awaitable<void> openLogsFolder() override {
        if (openLogsFolderFailure) {
            std::rethrow_exception(openLogsFolderFailure);
        }
        co_return;
    }

    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    bool has(const std::string& level, const std::string& message) const {
        std::lock_guard lock(mutex_);
        return std::any_of(records_.begin(), records_.end(),
                           [&](const Record& r) { return r.level == level && r.message == message; });
    }
    // The first record whose message starts with `prefix`, or nullptr.
    const Record* find(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        for (const auto& r : records_) {
            if (r.message.rfind(prefix, 0) == 0) {
                return &r;
            }
        }
        return nullptr;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

    // Set before the code under test runs: the error each opening fails with (none: it works).
    std::exception_ptr openLatestLogFileFailure;
    std::exception_ptr openLogsFolderFailure;
    // Called with each record once it is kept, on the thread that logs; throwing here makes that
    // logging call fail. Set it before the code under test runs.
    std::function<void(const Record&)> onRecord;

private:
    void add(Record r) {
        {
            std::lock_guard lock(mutex_);
            records_.push_back(r);
        }
        if (onRecord) {
            onRecord(r);
        }
    }
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

} // namespace orvane::test
