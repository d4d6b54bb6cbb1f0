#include "features/image_processing/application/services/image_resizing_service.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvane::image_processing {

namespace {

// The last change of the file at `path` (links followed); nothing when it cannot be looked at.
std::optional<struct timespec> lastChangeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_ctim;
}

} // namespace

ImageResizingService::ImageResizingService(IImageResizerRepository& nativeResizer,
                                           IImageResizerRepository& softwareResizer)
    : nativeResizer_(nativeResizer), softwareResizer_(softwareResizer) {}

boost::asio::awaitable<void>
ImageResizingService::resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                            std::optional<std::string_view> bytes, std::string sourcePath,
                                            int maxHeight, int maxWidth) {
    // Taken before the source is read: a change made while it is read dates the source after the image.
    const auto sourceChanged = lastChangeOf(sourcePath);
    bool written = co_await nativeResizer_.resizeAndRotateToFile(outputPath, jpegQuality, bytes, sourcePath,
                                                                 maxHeight, maxWidth);
    if (!written) {
        written = co_await softwareResizer_.resizeAndRotateToFile(outputPath, jpegQuality, bytes, sourcePath,
                                                                  maxHeight, maxWidth);
    }
    // Only an image written now: one left from before (the resize failed) keeps its own date. Should the
    // date not be set, the image keeps the time it was written, which is after its source's last change
    // unless that change came while the source was read. A link put there since is not followed.
    if (written && sourceChanged) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *sourceChanged};
        ::utimensat(AT_FDCWD, outputPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

} // namespace orvane::image_processing
