#pragma once
// The source folder setting held in memory. A test sets the folder, makes reads or writes of the
// setting fail, counts the reads, and can have each read yield to the loop once first, the way the
// real setting waits for its store, so that concurrent calls really interleave. Views read it from
// the app loop while the test thread changes it: every member is guarded.
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::test {

class FakeSourceFolderRepository : public settings::ISourceFolderRepository {
public:
    enum class Reads { atOnce, afterAYield };

    explicit FakeSourceFolderRepository(std::optional<std::string> path = std::nullopt,
                                        Reads reads = Reads::atOnce)
        : path_(std::move(path)), yields_(reads == Reads::afterAYield) {}

    boost::asio::awaitable<std::optional<std::string>> getSourceFolderPath() override {
        if (yields_) {
            co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        }
        std::exception_ptr failure;
        std::optional<std::string> path;
        {
            std::lock_guard lock(mutex_);
            ++reads_;
            failure = readFailure_;
            path = path_;
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return path;
    }
    boost::asio::awaitable<void> setSourceFolderPath(std::string folderPath) override {
        write(std::move(folderPath));
        co_return;
    }
    boost::asio::awaitable<void> clearSourceFolderPath() override {
        write(std::nullopt);
        co_return;
    }

    // The stored folder, as the test sets it and as the code under test left it.
    void set(std::optional<std::string> path) {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
    }
    std::optional<std::string> path() const {
        std::lock_guard lock(mutex_);
        return path_;
    }
    // Every later read fails with this error (a folder set but not accessible); null: reads work again.
    void failReadsWith(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        readFailure_ = std::move(failure);
    }
    // Every later change of the setting fails with this error and changes nothing.
    void failWritesWith(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        writeFailure_ = std::move(failure);
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    void write(std::optional<std::string> path) {
        std::lock_guard lock(mutex_);
        if (writeFailure_) {
            std::rethrow_exception(writeFailure_);
        }
        path_ = std::move(path);
    }

    mutable std::mutex mutex_;
    std::optional<std::string> path_;
    const bool yields_;
    std::exception_ptr readFailure_;
    std::exception_ptr writeFailure_;
    int reads_ = 0;
};

} // namespace orvane::test
