#include "features/api_server/data/repositories/user_stats_repository_impl.h"

#include "core/errors/errors.h"
#include "core/storage/storage_layout.h"

#include <string_view>
#include <system_error>

namespace orvane::api {

namespace fs = std::filesystem;
using core::storage::StorageLayout;
using core::storage::SubFolder;

UserStatsRepositoryImpl::UserStatsRepositoryImpl(settings::ISourceFolderRepository& sourceFolderRepository,
                                                 log::ILogRepository& logRepository)
    : sourceFolderRepository_(sourceFolderRepository), logRepository_(logRepository) {}

boost::asio::awaitable<UserStats> UserStatsRepositoryImpl::getUserStats(std::string userId) {
    try {
        // A missing source folder is a failure, not a user without photographs.
        auto sourceFolder =
            StorageLayout::existingSourceFolder(co_await sourceFolderRepository_.getSourceFolderPath());
        auto userFolder = StorageLayout::userFolderPath(sourceFolder, userId);
        if (!userFolder || !fs::is_directory(*userFolder)) {
            co_return UserStats{};
        }
        UserStats stats;
        // A link to a directory counts as a patient folder, as in every listing of patients.
        for (const std::string& name : StorageLayout::patientFolderNamesIn(*userFolder)) {
            stats.patientsCount += 1;
            stats.photosCount += _countPhotos(*userFolder / name);
        }
        co_return stats;
    } catch (...) {
        logRepository_.logException("[DEBUG] UserStatsRepositoryImpl: Error getting user stats",
                                    std::current_exception());
        throw;
    }
}

std::int64_t UserStatsRepositoryImpl::_countPhotos(const fs::path& patientFolder) {
    std::error_code ec;
    fs::directory_iterator it(StorageLayout::subFolderOf(patientFolder, SubFolder::medias), ec);
    if (ec) {
        return 0;
    }
    std::int64_t count = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code typeError;
        // Types come from the listing itself; links are not photographs even when they point at one.
        if (entry.is_symlink(typeError) || !entry.is_regular_file(typeError)) {
            continue;
        }
        if (StorageLayout::isPhotographFileName(entry.path().filename().string())) {
            ++count;
        }
    }
    if (ec) {
        return 0;
    }
    return count;
}

} // namespace orvane::api
