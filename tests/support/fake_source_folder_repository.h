#pragma once
// A source folder setting held in memory, for tests of the repositories that work on the folder tree.
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <exception>
#include <optional>
#include <string>

namespace orvane::test {

class FakeSourceFolderRepository : public settings::ISourceFolderRepository {
public:
    FakeSourceFolderRepository() = default;
    explicit FakeSourceFolderRepository(std::string path) : path_(std::move(path)) {}

    boost::asio::awaitable<std::optional<std::string>> getSourceFolderPath() override {
        if (accessError_) {
            std::rethrow_exception(accessError_);
        }
        co_return path_;
    }
    boost::asio::awaitable<void> setSourceFolderPath(std::string folderPath) override {
        path_ = std::move(folderPath);
        co_return;
    }
    boost::asio::awaitable<void> clearSourceFolderPath() override {
        path_.reset();
        co_return;
    }

    // Makes every later getSourceFolderPath fail with this error (the folder set but not accessible).
    void failWith(std::exception_ptr error) { accessError_ = std::move(error); }

private:
    std::optional<std::string> path_;
    std::exception_ptr accessError_;
};

} // namespace orvane::test
