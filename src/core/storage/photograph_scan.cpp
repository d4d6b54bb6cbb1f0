/*
 * Gives, one entry per step, the photographs found in every folder named as the folder of uploads
 * anywhere below the root; the recursive walk finds such folders, and a plain listing of each one
 * is drained before the walk moves on.
 */
#include "core/storage/photograph_scan.h"

#include "core/storage/storage_layout.h"

namespace orvane::core::storage {

namespace fs = std::filesystem;

PhotographScan::PhotographScan(const fs::path& root) : walk_(root) {}

bool PhotographScan::done() const {
    // Finished only when no listing is open and the recursive walk has reached its end.
    return !photographs_ && walk_ == fs::recursive_directory_iterator();
}

std::optional<std::string> PhotographScan::step() {
    if (photographs_) {
        const fs::directory_entry entry = **photographs_;
        ++*photographs_;
        // The folder's own entries are listed before the walk goes on (and into it).
        if (*photographs_ == fs::directory_iterator()) {
            photographs_.reset();
            ++walk_;
        }
        if (entry.is_regular_file() &&
            StorageLayout::isPhotographFileName(entry.path().filename().string())) {
            return entry.path().string();
        }
        return std::nullopt;
    }
    const fs::directory_entry& folder = *walk_;
    // The link check keeps a link named like the uploads folder from being listed through.
    if (!folder.is_symlink() && folder.is_directory() &&
        StorageLayout::isMediaFolderName(folder.path().filename().string())) {
        fs::directory_iterator listing(folder.path());
        // An empty folder opens no listing and is passed by the step below.
        if (listing != fs::directory_iterator()) {
            photographs_ = std::move(listing);
            return std::nullopt;
        }
    }
    ++walk_;
    return std::nullopt;
}

} // namespace orvane::core::storage
