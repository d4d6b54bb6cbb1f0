#pragma once
// Users and patients as folders under the source folder: registers users, lists, reads, creates,
// renames and deletes patients, keeps each patient's names in its information file, and renames
// patient folders to the current naming form. Patient ids from requests are only ever compared with
// folder names; paths are built from folder names read from disk and from user ids that name one
// folder directly under the source folder. The only maker of patient folders; every name comes from
// the storage layout. Writing information files and deleting patient folders
// run on the disk executor, never on the app loop; a creation that fails takes away what it made.
// A rename, a migration step or a deletion of a patient holds that patient's lock alone, so that it
// waits for the uploads and derived images under way for that patient, and they for it. Writing the
// information file leaves the patient folder's modification time as it was (it dates a patient
// without photographs).
#include "core/async/keyed_shared_mutex.h"
#include "core/fs/i_file_writer.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/uuid/random_generator.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane::api {

class PatientRepositoryImpl : public IPatientRepository {
public:
    // `diskExecutor`: where files are written and folders deleted (the file workers); `fileWriter`:
    // how a file is written whole; `patientLocks`: the patient folders' locks, shared with the media and
    // image processing repositories.
    PatientRepositoryImpl(settings::ISourceFolderRepository& sourceFolderRepository,
                          log::ILogRepository& logRepository, boost::asio::any_io_executor diskExecutor,
                          std::shared_ptr<const core::IFileWriter> fileWriter,
                          core::KeyedSharedMutex& patientLocks);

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
    // Makes the patient folder (only that last level) and writes its information file, on the disk
    // executor; when the write fails, the folder is taken away again.
    boost::asio::awaitable<void> _createPatientFolder(const std::filesystem::path& folder, std::string info);
    // Replaces the information file of an existing folder, on the disk executor, and gives the folder
    // back the modification time it had.
    boost::asio::awaitable<void> _writePatientInfo(const std::filesystem::path& folder, std::string info);

    settings::ISourceFolderRepository& sourceFolderRepository_;
    log::ILogRepository& logRepository_;
    boost::asio::any_io_executor diskExecutor_;
    std::shared_ptr<const core::IFileWriter> fileWriter_;
    core::KeyedSharedMutex& patientLocks_;
    boost::uuids::random_generator uuidGenerator_;
};

} // namespace orvane::api
