#pragma once
// Users and patients as folders under the source folder: registers users, lists, reads, creates,
// renames and deletes patients, keeps each patient's names in "_patient_info.json", and renames
// patient folders to the current naming form. Patient ids from requests are only ever compared with
// folder names; paths are built from folder names read from disk and from user ids that name one
// folder directly under the source folder.
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <boost/uuid/random_generator.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::api {

class PatientRepositoryImpl : public IPatientRepository {
public:
    static constexpr const char* kPatientInfoFileName = "_patient_info.json";

    PatientRepositoryImpl(settings::ISourceFolderRepository& sourceFolderRepository,
                          log::ILogRepository& logRepository);

    boost::asio::awaitable<void> initUser(std::string userId) override;
    boost::asio::awaitable<std::vector<PatientEntity>> getAllPatients(std::string userId) override;
    boost::asio::awaitable<std::optional<PatientEntity>> getPatientById(std::string userId,
                                                                        std::string patientId) override;
    boost::asio::awaitable<PatientEntity> createPatient(std::string firstName, std::string lastName,
                                                        std::string userId) override;
    boost::asio::awaitable<PatientEntity> updatePatient(std::string firstName, std::string lastName,
                                                        std::string patientId, std::string userId) override;
    boost::asio::awaitable<void> deletePatient(std::string userId, std::string patientId) override;
    boost::asio::awaitable<std::int64_t> migratePatientFolders(std::string userId) override;

    // The exact bytes of an information file: {"firstName":...,"lastName":...} in compact JSON where
    // only '"', '\' and characters below U+0020 are escaped.
    static std::string encodePatientInfo(const std::string& firstName, const std::string& lastName);

private:
    boost::asio::awaitable<std::filesystem::path> _getSourceFolder();
    boost::asio::awaitable<std::filesystem::path> _getUserFolder(const std::string& userId);
    std::optional<PatientEntity> _loadPatientFromFolder(const std::filesystem::path& folderPath);
    core::TimePoint _computeLastModifiedDate(const std::filesystem::path& folderPath);
    void _logFailure(const std::string& operation);

    settings::ISourceFolderRepository& sourceFolderRepository_;
    log::ILogRepository& logRepository_;
    boost::uuids::random_generator uuidGenerator_;
};

} // namespace orvane::api
