#pragma once
// A source folder setting held in memory for media tests. Each read yields to the loop once, the way
// the real setting waits for its store, so that concurrent calls really interleave.
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <string>

namespace orvane::test {

class MediaFakeSourceFolderRepository : public settings::ISourceFolderRepository {
public:
    explicit MediaFakeSourceFolderRepository(std::optional<std::string> path = std::nullopt)
        : path_(std::move(path)) {}

    boost::asio::awaitable<std::optional<std::string>> getSourceFolderPath() override {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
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

private:
    std::optional<std::string> path_;
};

} // namespace orvane::test
