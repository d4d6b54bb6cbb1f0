#pragma once
// Counts one user's patients and photographs straight from the folder tree, for the statistics
// endpoint. Keeps nothing between calls.
#include "features/api_server/domain/repositories/i_user_stats_repository.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <cstdint>
#include <filesystem>

namespace orvane::api {

class UserStatsRepositoryImpl : public IUserStatsRepository {
public:
    UserStatsRepositoryImpl(settings::ISourceFolderRepository& sourceFolderRepository,
                            log::ILogRepository& logRepository);

    // A user without a folder (or whose id names no folder) has 0 patients and 0 photographs; a source
    // folder that is not set or not there is a failure.
    boost::asio::awaitable<UserStats> getUserStats(std::string userId) override;

private:
    // Photographs (regular files, not links) directly in the patient's folder of uploads; 0 when that
    // folder is missing or cannot be listed.
    static std::int64_t _countPhotos(const std::filesystem::path& patientFolder);

    settings::ISourceFolderRepository& sourceFolderRepository_;
    log::ILogRepository& logRepository_;
};

} // namespace orvane::api
