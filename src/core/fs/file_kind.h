#pragma once
// What is at a path, for walks of the folder tree that treat a missing or unreadable entry as
// absent rather than as a failure (a file deleted by a request while a walk runs is ordinary).
#include <filesystem>
#include <system_error>

namespace orvane::core {

// A regular file, or a link to one; false when nothing can be seen there.
inline bool isRegularFileQuietly(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A folder, or a link to one; false when nothing can be seen there.
inline bool isDirectoryQuietly(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace orvane::core
