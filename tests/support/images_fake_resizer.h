#pragma once
// A resizer for image processing tests: records each call in a shared journal, answers as told, can
// throw, and can write a small file at the output path to stand for a derived image.
#include "features/image_processing/domain/i_image_resizer_repository.h"
#include "support/temp_dir.h"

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

class ImagesFakeResizer : public image_processing::IImageResizerRepository {
public:
    ImagesFakeResizer(std::string name, std::shared_ptr<std::vector<ResizerCall>> journal)
        : name_(std::move(name)), journal_(std::move(journal)) {}

    boost::asio::awaitable<bool> resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                                       std::optional<std::string_view> bytes,
                                                       std::string sourcePath, int maxHeight,
                                                       int maxWidth) override {
        const bool folderExisted =
            std::filesystem::is_directory(std::filesystem::path(outputPath).parent_path());
        journal_->push_back(
            {name_, outputPath, jpegQuality, bytes, sourcePath, maxHeight, maxWidth, folderExisted});
        if (failWith && journal_->size() > failAfterCalls) {
            std::rethrow_exception(failWith);
        }
        if (writesFile) {
            writeFile(outputPath, name_);
        }
        co_return answer;
    }

    bool answer = true;
    bool writesFile = false;
    // Throws `failWith` once the journal holds more than `failAfterCalls` calls.
    std::exception_ptr failWith;
    std::size_t failAfterCalls = 0;

private:
    std::string name_;
    std::shared_ptr<std::vector<ResizerCall>> journal_;
};

} // namespace orvane::test
