#include "features/image_processing/data/repositories/image_processing_repository_impl.h"

#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/file_kind.h"
#include "features/api_server/data/utils/patient_folder_utils.h"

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

// The patient folder that holds what `file` named, as it is now: that folder while it is there (its
// name carries the patient's id, which no other patient has), else the patient's folder under its new
// name; nothing once the patient is gone.
std::optional<fs::path> currentPatientFolder(const api::PatientFolderUtils::PatientFile& file) {
    std::error_code ec;
    auto named = file.userFolder / file.patientFolderName;
    if (fs::is_directory(named, ec)) {
        return named;
    }
    try {
        return api::PatientFolderUtils::findPatientFolderByUuid(file.userFolder, file.patientId);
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
    if (auto file = api::PatientFolderUtils::patientFileOf(mediaPath)) {
        patientHold = co_await patientLocks_.lockShared(
            api::PatientFolderUtils::patientLockKey(file->userId, file->patientId));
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
        co_await _makeDerived(getThumbnailPathFromMediaPath(sourcePath), kThumbnailQuality, kThumbnailBox,
                              bytes, sourcePath);
    }
    if (type == RegenerationType::preview || type == RegenerationType::both) {
        co_await _makeDerived(getPreviewPathFromMediaPath(sourcePath), kPreviewQuality, kPreviewBox, bytes,
                              sourcePath);
    }
}

boost::asio::awaitable<void>
ImageProcessingRepositoryImpl::_makeDerived(const std::string& outputPath, int quality, int box,
                                            std::optional<std::string_view> bytes,
                                            const std::string& sourcePath) {
    // Only the last level: the patient folder above it is never made again by a derived image (the
    // resizers make no folder at all).
    fs::create_directory(fs::path(outputPath).parent_path());
    co_await resizingService_.resizeAndRotateToFile(outputPath, quality, bytes, sourcePath, box, box);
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
