#include "features/api_server/data/repositories/user_stats_repository_impl.h"

#include "core/errors/errors.h"
#include "features/api_server/data/utils/patient_folder_utils.h"
#include "features/api_server/domain/constants/supported_media_extensions.h"

#include <string_view>
#include <system_error>

namespace orvane::api {

namespace fs = std::filesystem;

UserStatsRepositoryImpl::UserStatsRepositoryImpl(settings::ISourceFolderRepository& sourceFolderRepository,
                                                 log::ILogRepository& logRepository)
    : sourceFolderRepository_(sourceFolderRepository), logRepository_(logRepository) {}

boost::asio::awaitable<UserStats> UserStatsRepositoryImpl::getUserStats(std::string userId) {
    try {
        // A missing source folder is a failure, not a user without photographs.
        auto sourceFolder =
            PatientFolderUtils::existingSourceFolder(co_await sourceFolderRepository_.getSourceFolderPath());
        auto userFolder = PatientFolderUtils::userFolderPath(sourceFolder, userId);
        if (!userFolder || !fs::is_directory(*userFolder)) {
            co_return UserStats{};
        }
        UserStats stats;
        for (const auto& entry : fs::directory_iterator(*userFolder)) {
            std::error_code ec;
            // A link to a directory counts as a patient folder, as in every listing of patients.
            if (!entry.is_directory(ec) ||
                !PatientFolderUtils::extractPatientIdFromFolderName(entry.path().filename().string())) {
                continue;
            }
            stats.patientsCount += 1;
            stats.photosCount += _countPhotos(entry.path());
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
    fs::directory_iterator it(patientFolder / "medias", ec);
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
        if (SupportedMediaExtensions::isPhotographFileName(entry.path().filename().string())) {
            ++count;
        }
    }
    if (ec) {
        return 0;
    }
    return count;
}

} // namespace orvane::api
