#include "features/image_processing/data/repositories/image_processing_repository_impl.h"

#include "core/errors/errors.h"
#include "core/fs/file_kind.h"

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::image_processing {

namespace {

namespace fs = std::filesystem;

constexpr int kThumbnailQuality = 75;
constexpr int kThumbnailBox = 400;
constexpr int kPreviewQuality = 90;
constexpr int kPreviewBox = 1920;

// `path` without its trailing separators (a lone "/" stays).
std::string_view withoutTrailingSeparators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// The last component of a path ("a/b.jpg" gives "b.jpg"; trailing separators are ignored).
std::string_view lastComponent(std::string_view path) {
    const auto trimmed = withoutTrailingSeparators(path);
    const auto slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

// The folder holding a path: "." when there is none, "/" for a top-level entry.
std::string parentFolder(std::string_view path) {
    const auto trimmed = withoutTrailingSeparators(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return std::string(withoutTrailingSeparators(trimmed.substr(0, slash)));
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A name with "suffix" put before its extension. The extension runs from the last "." of the last
// component; a "." that is the component's first character starts no extension (".hidden").
std::string withSuffix(std::string_view name, std::string_view suffix) {
    const auto file = lastComponent(name);
    const auto dot = file.rfind('.');
    const auto extension = dot == std::string_view::npos || dot == 0 || file == ".." ? file.size() : dot;
    // Built in one piece: the thumbnail of every request of a grid is named here.
    std::string named;
    named.reserve(file.size() + suffix.size());
    named.append(file.substr(0, extension)).append(suffix).append(file.substr(extension));
    return named;
}

} // namespace

ImageProcessingRepositoryImpl::ImageProcessingRepositoryImpl(log::ILogRepository& logRepository,
                                                             ImageResizingService& resizingService)
    : logRepository_(logRepository), resizingService_(resizingService) {}

boost::asio::awaitable<void>
ImageProcessingRepositoryImpl::generateThumbnailAndPreview(std::optional<std::string_view> bytes,
                                                           std::string mediaPath, RegenerationType type) {
    std::exception_ptr failure;
    try {
        co_await _generate(bytes, mediaPath, type);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logRepository_.logException(
            "[DEBUG] ImageProcessingRepositoryImpl: Error generating thumbnail/preview", failure);
        std::rethrow_exception(failure);
    }
}

boost::asio::awaitable<void> ImageProcessingRepositoryImpl::_generate(std::optional<std::string_view> bytes,
                                                                      const std::string& mediaPath,
                                                                      RegenerationType type) {
    if (!core::isRegularFileQuietly(mediaPath)) {
        throw core::StateError("Source image not found: " + mediaPath);
    }
    if (type == RegenerationType::thumbnail || type == RegenerationType::both) {
        const std::string thumbnailPath = getThumbnailPathFromMediaPath(mediaPath);
        fs::create_directories(fs::path(thumbnailPath).parent_path());
        co_await resizingService_.resizeAndRotateToFile(thumbnailPath, kThumbnailQuality, bytes, mediaPath,
                                                        kThumbnailBox, kThumbnailBox);
    }
    if (type == RegenerationType::preview || type == RegenerationType::both) {
        const std::string previewPath = getPreviewPathFromMediaPath(mediaPath);
        fs::create_directories(fs::path(previewPath).parent_path());
        co_await resizingService_.resizeAndRotateToFile(previewPath, kPreviewQuality, bytes, mediaPath,
                                                        kPreviewBox, kPreviewBox);
    }
}

std::string ImageProcessingRepositoryImpl::getThumbnailFileName(const std::string& name) const {
    return withSuffix(name, "_thumb");
}

std::string ImageProcessingRepositoryImpl::getPreviewFileName(const std::string& name) const {
    return withSuffix(name, "_preview");
}

std::string ImageProcessingRepositoryImpl::getThumbnailPathFromMediaPath(const std::string& path) const {
    return joinPath(joinPath(parentFolder(parentFolder(path)), "thumb"),
                    getThumbnailFileName(std::string(lastComponent(path))));
}

std::string ImageProcessingRepositoryImpl::getPreviewPathFromMediaPath(const std::string& path) const {
    return joinPath(joinPath(parentFolder(parentFolder(path)), "preview"),
                    getPreviewFileName(std::string(lastComponent(path))));
}

} // namespace orvane::image_processing
