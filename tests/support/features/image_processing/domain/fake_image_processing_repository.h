#pragma once
// A thumbnail and preview generator for media tests: records every request and, unless told to fail,
// writes "thumb:" / "preview:" followed by the given bytes (or the stored file's) where the real one would
// put the images. Names and paths follow the real rules (base + "_thumb"/"_preview" + extension, beside
// "medias").
#include "features/image_processing/domain/i_image_processing_repository.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::test {

class FakeImageProcessingRepository : public image_processing::IImageProcessingRepository {
public:
    struct Call {
        std::optional<std::string> bytes;
        std::string mediaPath;
        image_processing::RegenerationType type;
    };

    boost::asio::awaitable<void>
    generateThumbnailAndPreview(std::optional<std::string_view> bytes, std::string mediaPath,
                                image_processing::RegenerationType type) override {
        calls.push_back(
            {bytes ? std::optional<std::string>(std::string(*bytes)) : std::nullopt, mediaPath, type});
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        if (failure) {
            throw std::runtime_error(*failure);
        }
        // Without bytes the real generator reads the stored photograph; so does this one.
        std::string content = bytes ? std::string(*bytes) : readStored(mediaPath);
        write(getThumbnailPathFromMediaPath(mediaPath), "thumb:" + content);
        write(getPreviewPathFromMediaPath(mediaPath), "preview:" + content);
    }

    std::string getThumbnailFileName(const std::string& name) const override {
        return derived(name, "_thumb");
    }
    std::string getPreviewFileName(const std::string& name) const override {
        return derived(name, "_preview");
    }
    std::string getThumbnailPathFromMediaPath(const std::string& path) const override {
        auto p = std::filesystem::path(path);
        return (p.parent_path().parent_path() / "thumb" / getThumbnailFileName(p.filename().string()))
            .string();
    }
    std::string getPreviewPathFromMediaPath(const std::string& path) const override {
        auto p = std::filesystem::path(path);
        return (p.parent_path().parent_path() / "preview" / getPreviewFileName(p.filename().string()))
            .string();
    }

    std::vector<Call> calls;
    // When set, every generation fails with this message and writes nothing.
    std::optional<std::string> failure;

private:
    static std::string readStored(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("Cannot read " + path);
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string derived(const std::string& name, const std::string& suffix) {
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            return name + suffix;
        }
        return name.substr(0, dot) + suffix + name.substr(dot);
    }
    static void write(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
};

} // namespace orvane::test
