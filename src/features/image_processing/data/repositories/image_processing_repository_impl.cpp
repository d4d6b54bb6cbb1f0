#include "features/image_processing/data/repositories/image_processing_repository_impl.h"

#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/file_kind.h"
#include "core/storage/storage_layout.h"

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::image_processing {

namespace {

namespace fs = std::filesystem;
using core::storage::StorageLayout;
using core::storage::SubFolder;

constexpr int kThumbnailQuality = 75;
constexpr int kThumbnailBox = 400;
constexpr int kPreviewQuality = 90;
constexpr int kPreviewBox = 1920;

// The patient folder that holds what `file` named, as it is now: that folder while it is there (its
// name carries the patient's id, which no other patient has), else the patient's folder under its new
// name; nothing once the patient is gone.
std::optional<fs::path> currentPatientFolder(const StorageLayout::PatientFile& file) {
    std::error_code ec;
    auto named = file.userFolder / file.patientFolderName;
    if (fs::is_directory(named, ec)) {
        return named;
    }
    try {
        return StorageLayout::findPatientFolderByUuid(file.userFolder, file.patientId);
    } catch (const core::NotFoundError&) {
        return std::nullopt;
    }
}

} // namespace

ImageProcessingRepositoryImpl::ImageProcessingRepositoryImpl(log::ILogRepository& logRepository,
                                                             ImageResizingService& resizingService,
                                                             core::KeyedSharedMutex& patientLocks)
    : logRepository_(logRepository), resizingService_(resizingService), patientLocks_(patientLocks) {}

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
    // A patient's photograph is looked for where the patient's folder is once no rename, migration or
    // deletion of it can run; the path given may name the folder before a rename.
    std::string sourcePath = mediaPath;
    core::KeyedSharedMutex::Guard patientHold;
    if (auto file = StorageLayout::patientFileOf(mediaPath)) {
        patientHold =
            co_await patientLocks_.lockShared(StorageLayout::patientLockKey(file->userId, file->patientId));
        auto folder = currentPatientFolder(*file);
        if (!folder) {
            throw core::StateError("Source image not found: " + mediaPath);
        }
        sourcePath = (*folder / file->subFolder / file->fileName).string();
    }
    if (!core::isRegularFileQuietly(sourcePath)) {
        throw core::StateError("Source image not found: " + sourcePath);
    }
    if (type == RegenerationType::thumbnail || type == RegenerationType::both) {
        co_await _makeDerived(SubFolder::thumb, getThumbnailPathFromMediaPath(sourcePath), kThumbnailQuality,
                              kThumbnailBox, bytes, sourcePath);
    }
    if (type == RegenerationType::preview || type == RegenerationType::both) {
        co_await _makeDerived(SubFolder::preview, getPreviewPathFromMediaPath(sourcePath), kPreviewQuality,
                              kPreviewBox, bytes, sourcePath);
    }
}

boost::asio::awaitable<void>
ImageProcessingRepositoryImpl::_makeDerived(SubFolder folder, const std::string& outputPath, int quality,
                                            int box, std::optional<std::string_view> bytes,
                                            const std::string& sourcePath) {
    // Only the last level: the patient folder above it is never made again by a derived image (the
    // resizers make no folder at all).
    StorageLayout::makeSubFolder(StorageLayout::patientFolderOfPhotograph(sourcePath), folder);
    co_await resizingService_.resizeAndRotateToFile(outputPath, quality, bytes, sourcePath, box, box);
}

std::string ImageProcessingRepositoryImpl::getThumbnailFileName(const std::string& name) const {
    return StorageLayout::thumbnailFileName(name);
}

std::string ImageProcessingRepositoryImpl::getPreviewFileName(const std::string& name) const {
    return StorageLayout::previewFileName(name);
}

std::string ImageProcessingRepositoryImpl::getThumbnailPathFromMediaPath(const std::string& path) const {
    return StorageLayout::thumbnailPathOf(path);
}

std::string ImageProcessingRepositoryImpl::getPreviewPathFromMediaPath(const std::string& path) const {
    return StorageLayout::previewPathOf(path);
}

} // namespace orvane::image_processing
