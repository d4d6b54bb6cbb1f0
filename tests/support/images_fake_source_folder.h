#pragma once
// A source folder setting held in memory, for image processing tests. `failure` makes reading the
// setting fail with that error.
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <exception>
#include <optional>
#include <string>

namespace orvane::test {

class ImagesFakeSourceFolder : public settings::ISourceFolderRepository {
public:
    explicit ImagesFakeSourceFolder(std::optional<std::string> path = std::nullopt) : path(std::move(path)) {}

    boost::asio::awaitable<std::optional<std::string>> getSourceFolderPath() override {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return path;
    }
    boost::asio::awaitable<void> setSourceFolderPath(std::string folderPath) override {
        path = std::move(folderPath);
        co_return;
    }
    boost::asio::awaitable<void> clearSourceFolderPath() override {
        path.reset();
        co_return;
    }

    std::optional<std::string> path;
    std::exception_ptr failure;
};

} // namespace orvane::test
