#pragma once
// A resizer for image processing tests: records each call in a journal (shared by the resizers of one
// test, to show their order), answers as told, can throw, can write a small file holding its name at
// the output path to stand for a derived image, and can hold its next call until released, the way a
// large photograph keeps a worker busy. `absent()` stands for a native resizer that is not there.
#include "features/image_processing/domain/i_image_resizer_repository.h"
#include "support/temp_dir.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

struct ResizerCall {
    std::string resizer;
    std::string outputPath;
    int jpegQuality;
    std::optional<std::string_view> bytes;
    std::string sourcePath;
    int maxHeight;
    int maxWidth;
    bool outputFolderExisted;
};

class FakeImageResizerRepository : public image_processing::IImageResizerRepository {
public:
    explicit FakeImageResizerRepository(
        std::string name = "resizer",
        std::shared_ptr<std::vector<ResizerCall>> journal = std::make_shared<std::vector<ResizerCall>>())
        : name_(std::move(name)), journal_(std::move(journal)) {}

    // A native resizer that is not there: it answers false at once, so the portable resizer does the
    // work.
    static FakeImageResizerRepository absent() {
        FakeImageResizerRepository resizer("absent");
        resizer.answer = false;
        return resizer;
    }

    boost::asio::awaitable<bool> resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                                       std::optional<std::string_view> bytes,
                                                       std::string sourcePath, int maxHeight,
                                                       int maxWidth) override {
        const bool folderExisted =
            std::filesystem::is_directory(std::filesystem::path(outputPath).parent_path());
        journal_->push_back(
            {name_, outputPath, jpegQuality, bytes, sourcePath, maxHeight, maxWidth, folderExisted});
        const bool fails = failWith && journal_->size() > failAfterCalls;
        ++inFlight;
        mostInFlight = std::max(mostInFlight, inFlight);
        if (holdNext) {
            holdNext = false;
            held_ = std::make_unique<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                                boost::asio::steady_timer::time_point::max());
            boost::system::error_code released;
            co_await held_->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, released));
            held_.reset();
        }
        --inFlight;
        if (fails) {
            std::rethrow_exception(failWith);
        }
        if (writesFile) {
            writeFile(outputPath, name_);
        }
        co_return answer;
    }

    // Every call so far, of this resizer and of those sharing its journal.
    const std::vector<ResizerCall>& journal() const { return *journal_; }
    // Lets the held call go on; call on the loop it runs on.
    void release() {
        if (held_) {
            held_->cancel();
        }
    }
    bool holding() const { return held_ != nullptr; }

    bool answer = true;
    bool writesFile = false;
    // Throws `failWith` once the journal holds more than `failAfterCalls` calls.
    std::exception_ptr failWith;
    std::size_t failAfterCalls = 0;
    // Holds the next call until `release`.
    bool holdNext = false;
    // Calls under way now, and the most at once so far.
    int inFlight = 0;
    int mostInFlight = 0;

private:
    std::string name_;
    std::shared_ptr<std::vector<ResizerCall>> journal_;
    std::unique_ptr<boost::asio::steady_timer> held_;
};

} // namespace orvane::test
