#include "features/api_server/data/repositories/patient_repository_impl.h"

#include "core/async/offload.h"
#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/atomic_file.h"
#include "core/fs/safe_paths.h"
#include "core/storage/storage_layout.h"

#include <boost/json/parse.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <system_error>

namespace orvane::api {

namespace fs = std::filesystem;
using core::storage::StorageLayout;
using core::storage::SubFolder;

namespace {

constexpr const char* kLogPrefix = "[DEBUG] PatientRepositoryImpl: ";

// JSON string text where only '"', '\' and characters below U+0020 are escaped: \b \t \n \f \r in
// their short forms, the other control characters as \u00xx (lower-case hex, as JSON.stringify does).
// Every other byte is copied as it is, so UTF-8 text stays UTF-8 and "/" stays "/".
void appendJsonString(std::string& out, const std::string& text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The information file of a folder, when it is there (a link to a file counts).
bool hasInfoFile(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / StorageLayout::kPatientInfoFileName, ec);
}

// A member that is missing or null reads as "", a string as itself; anything else is a broken file.
std::string nameMember(const boost::json::object& info, const char* key, const fs::path& file) {
    auto it = info.find(key);
    if (it == info.end() || it->value().is_null()) {
        return "";
    }
    if (!it->value().is_string()) {
        throw core::GeneralError("Patient information file has a \"" + std::string(key) +
                                 "\" that is not a string: " + file.string());
    }
    return std::string(it->value().get_string());
}

// The folder named `name` directly in the user folder. Names come from formatPatientFolderName, which
// never yields "/", "." or ".."; a name that still cannot be one path component (a NUL inside a
// patient's name) is refused before anything on disk changes.
fs::path patientFolderIn(const fs::path& userFolder, const std::string& name) {
    auto folder = core::rootedChild(userFolder, name);
    if (!folder) {
        throw core::ArgumentError("Invalid patient folder name: " + name);
    }
    return *folder;
}

bool isRegularFileNotLink(const fs::directory_entry& entry) {
    std::error_code ec;
    // Both answers come from the listing itself when the file system reports entry types.
    return !entry.is_symlink(ec) && entry.is_regular_file(ec);
}

} // namespace

PatientRepositoryImpl::PatientRepositoryImpl(settings::ISourceFolderRepository& sourceFolderRepository,
                                             log::ILogRepository& logRepository,
                                             boost::asio::any_io_executor diskExecutor,
                                             std::shared_ptr<const core::IFileWriter> fileWriter,
                                             core::KeyedSharedMutex& patientLocks)
    : sourceFolderRepository_(sourceFolderRepository), logRepository_(logRepository),
      diskExecutor_(std::move(diskExecutor)), fileWriter_(std::move(fileWriter)),
      patientLocks_(patientLocks) {}

std::string PatientRepositoryImpl::encodePatientInfo(const std::string& firstName,
                                                     const std::string& lastName) {
    std::string out = "{\"firstName\":";
    appendJsonString(out, firstName);
    out += ",\"lastName\":";
    appendJsonString(out, lastName);
    out += '}';
    return out;
}

void PatientRepositoryImpl::_logFailure(const std::string& operation) {
    logRepository_.logException(kLogPrefix + std::string("Error in ") + operation, std::current_exception());
}

boost::asio::awaitable<fs::path> PatientRepositoryImpl::_getSourceFolder() {
    co_return StorageLayout::existingSourceFolder(co_await sourceFolderRepository_.getSourceFolderPath());
}

boost::asio::awaitable<void> PatientRepositoryImpl::_createPatientFolder(const fs::path& folder,
                                                                         std::string info) {
    // Captured by reference: the frame of this coroutine outlives the work it waits for (and
    // GCC12-WORKAROUND: coroutine temporaries: a string moved into the capture of a lambda made inside
    // co_await was freed twice).
    co_await core::offload(diskExecutor_, [this, &folder, &info] {
        // Only the last level: the user folder was found a moment ago, and is never made again here.
        const bool made = fs::create_directory(folder);
        try {
            fileWriter_->writeFile(folder / StorageLayout::kPatientInfoFileName, info);
        } catch (...) {
            // A folder without information file is no patient: a full disk must not leave one behind.
            std::error_code ec;
            if (made && !fs::remove(folder, ec) && ec) {
                logRepository_.logWarning(kLogPrefix + std::string("Could not remove ") + folder.string() +
                                          " after a failed creation: " + ec.message());
            }
            throw;
        }
    });
}

boost::asio::awaitable<void> PatientRepositoryImpl::_writePatientInfo(const fs::path& folder,
                                                                      std::string info) {
    const auto file = folder / StorageLayout::kPatientInfoFileName;
    co_await core::offload(diskExecutor_, [this, &folder, &file, &info] {
        // The crash-safe write adds and renames a file in the folder, which moves the folder's time;
        // that time dates a patient without photographs, and new names are no new photograph. The
        // patient's lock is held alone here: nothing else of this program changes the folder meanwhile.
        std::error_code timeError;
        const auto before = fs::last_write_time(folder, timeError);
        fileWriter_->writeFile(file, info);
        if (!timeError) {
            fs::last_write_time(folder, before, timeError);
        }
        if (timeError) {
            logRepository_.logWarning(kLogPrefix + std::string("Could not keep the time of ") +
                                      folder.string() + ": " + timeError.message());
        }
    });
}

boost::asio::awaitable<fs::path> PatientRepositoryImpl::_getUserFolder(const std::string& userId) {
    auto sourceFolder = co_await _getSourceFolder();
    auto folder = StorageLayout::userFolderPath(sourceFolder, userId);
    if (!folder || !fs::is_directory(*folder)) {
        throw core::NotFoundError(core::NotFoundError::Missing::userFolder,
                                  "User folder not found: " + userId);
    }
    co_return *folder;
}

boost::asio::awaitable<void> PatientRepositoryImpl::initUser(std::string userId) {
    try {
        auto sourceFolder = co_await _getSourceFolder();
        auto folder = StorageLayout::userFolderPath(sourceFolder, userId);
        if (!folder) {
            throw core::NotFoundError(core::NotFoundError::Missing::userFolder,
                                      "User folder not found: " + userId);
        }
        // Only the user folder itself: the source folder was checked to be there, and is never made.
        if (!fs::is_directory(*folder)) {
            fs::create_directory(*folder);
        }
    } catch (...) {
        _logFailure("initUser");
        throw;
    }
}

boost::asio::awaitable<std::vector<PatientEntity>> PatientRepositoryImpl::getAllPatients(std::string userId) {
    try {
        auto userFolder = co_await _getUserFolder(userId);
        std::vector<PatientEntity> patients;
        for (const std::string& name : StorageLayout::patientFolderNamesIn(userFolder)) {
            auto folder = userFolder / name;
            try {
                if (auto patient = _loadPatientFromFolder(folder)) {
                    patients.push_back(std::move(*patient));
                }
            } catch (...) {
                logRepository_.logException(kLogPrefix + std::string("Error loading patient from ") +
                                                folder.string(),
                                            std::current_exception());
            }
        }
        std::stable_sort(patients.begin(), patients.end(),
                         [](const PatientEntity& a, const PatientEntity& b) {
                             return a.lastModifiedDate > b.lastModifiedDate;
                         });
        co_return patients;
    } catch (...) {
        _logFailure("getAllPatients");
        throw;
    }
}

boost::asio::awaitable<std::optional<PatientEntity>>
PatientRepositoryImpl::getPatientById(std::string userId, std::string patientId) {
    try {
        auto userFolder = co_await _getUserFolder(userId);
        std::optional<fs::path> folder;
        try {
            folder = StorageLayout::findPatientFolderByUuid(userFolder, patientId);
        } catch (const core::NotFoundError& e) {
            // An unknown patient is an answer, not a failure: nothing is logged.
            if (e.missing() != core::NotFoundError::Missing::patient) {
                throw;
            }
        }
        if (!folder) {
            co_return std::nullopt;
        }
        co_return _loadPatientFromFolder(*folder);
    } catch (...) {
        _logFailure("getPatientById");
        throw;
    }
}

boost::asio::awaitable<PatientEntity>
PatientRepositoryImpl::createPatient(std::string firstName, std::string lastName, std::string userId) {
    try {
        auto userFolder = co_await _getUserFolder(userId);
        auto id = boost::uuids::to_string(uuidGenerator_());
        auto name = StorageLayout::formatPatientFolderName(id, firstName, lastName);
        auto folder = patientFolderIn(userFolder, name);
        if (fs::is_directory(folder)) {
            throw core::StateError("Patient folder already exists: " + name);
        }
        co_await _createPatientFolder(folder, encodePatientInfo(firstName, lastName));
        co_return PatientEntity{id, firstName, lastName, _computeLastModifiedDate(folder), 0};
    } catch (...) {
        _logFailure("createPatient");
        throw;
    }
}

boost::asio::awaitable<PatientEntity> PatientRepositoryImpl::updatePatient(std::string firstName,
                                                                           std::string lastName,
                                                                           std::string patientId,
                                                                           std::string userId) {
    try {
        auto userFolder = co_await _getUserFolder(userId);
        // Uploads and derived images of this patient finish first, and later ones find the new folder.
        auto hold = co_await patientLocks_.lockExclusive(StorageLayout::patientLockKey(userId, patientId));
        auto current = StorageLayout::findPatientFolderByUuid(userFolder, patientId);
        if (!hasInfoFile(current)) {
            throw core::NotFoundError(core::NotFoundError::Missing::patient,
                                      "Patient not found: " + patientId);
        }
        // The id as the folder's own name carries it (it equals patientId), so the new name is built
        // from what is on disk, never from request text.
        auto folderId = StorageLayout::extractPatientIdFromFolderName(current.filename().string()).value();
        auto target = patientFolderIn(userFolder,
                                      StorageLayout::formatPatientFolderName(folderId, firstName, lastName));
        co_await _writePatientInfo(current, encodePatientInfo(firstName, lastName));
        if (target.string() != current.string() && fs::exists(current)) {
            // rename(2): a target that exists and is not empty makes this fail; the file keeps the new names.
            fs::rename(current, target);
        }
        co_return PatientEntity{folderId, firstName, lastName, _computeLastModifiedDate(target), 0};
    } catch (...) {
        _logFailure("updatePatient");
        throw;
    }
}

boost::asio::awaitable<void> PatientRepositoryImpl::deletePatient(std::string userId, std::string patientId) {
    try {
        auto userFolder = co_await _getUserFolder(userId);
        // Uploads and derived images of this patient finish first, and later ones find it gone.
        auto hold = co_await patientLocks_.lockExclusive(StorageLayout::patientLockKey(userId, patientId));
        auto folder = StorageLayout::findPatientFolderByUuid(userFolder, patientId);
        if (!fs::is_directory(folder)) {
            throw core::NotFoundError(core::NotFoundError::Missing::patient,
                                      "Patient not found: " + patientId);
        }
        // remove_all never follows links: a linked patient folder loses the link, not its target. A
        // patient with thousands of photographs takes a while: the app loop serves others meanwhile.
        co_await core::offload(diskExecutor_, [&folder] { fs::remove_all(folder); });
    } catch (...) {
        _logFailure("deletePatient");
        throw;
    }
}

boost::asio::awaitable<std::int64_t> PatientRepositoryImpl::migratePatientFolders(std::string userId) {
    try {
        auto userFolder = co_await _getUserFolder(userId);
        if (!fs::is_directory(userFolder)) {
            co_return 0;
        }
        // The listing is taken whole first: folders change name while it is walked, and a renamed
        // folder must not be met again under its new name.
        const std::vector<std::string> folderNames = StorageLayout::patientFolderNamesIn(userFolder);
        std::int64_t count = 0;
        for (const auto& oldName : folderNames) {
            auto folder = userFolder / oldName;
            // Each folder waits for its patient's uploads and derived images; one renamed or deleted
            // meanwhile is no longer there to migrate.
            auto hold = co_await patientLocks_.lockExclusive(StorageLayout::patientLockKey(
                userId, *StorageLayout::extractPatientIdFromFolderName(oldName)));
            std::error_code ec;
            if (!fs::is_directory(folder, ec)) {
                continue;
            }
            auto patient = _loadPatientFromFolder(folder);
            if (!patient) {
                continue;
            }
            auto newName =
                StorageLayout::formatPatientFolderName(patient->id, patient->firstName, patient->lastName);
            if (newName == oldName) {
                continue;
            }
            try {
                fs::rename(folder, patientFolderIn(userFolder, newName));
                ++count;
                logRepository_.logInfo("PatientRepositoryImpl: Migrated folder from \"" + oldName +
                                       "\" to \"" + newName + "\"");
            } catch (...) {
                logRepository_.logException("PatientRepositoryImpl: Error migrating folder \"" + oldName +
                                                "\"",
                                            std::current_exception());
            }
        }
        co_return count;
    } catch (...) {
        _logFailure("migratePatientFolders");
        throw;
    }
}

std::optional<PatientEntity> PatientRepositoryImpl::_loadPatientFromFolder(const fs::path& folderPath) {
    if (!hasInfoFile(folderPath)) {
        return std::nullopt;
    }
    auto id = StorageLayout::extractPatientIdFromFolderName(folderPath.filename().string());
    if (!id) {
        return std::nullopt;
    }
    auto file = folderPath / StorageLayout::kPatientInfoFileName;
    auto text = core::readWholeFile(file);
    boost::system::error_code ec;
    // The parser rejects text that is not UTF-8, as a UTF-8 reading of the file would.
    auto value = boost::json::parse(text, ec);
    if (ec) {
        throw core::GeneralError("Patient information file is not valid JSON (" + ec.message() +
                                 "): " + file.string());
    }
    if (!value.is_object()) {
        throw core::GeneralError("Patient information file does not hold a JSON object: " + file.string());
    }
    const auto& info = value.get_object();
    auto firstName = nameMember(info, "firstName", file);
    auto lastName = nameMember(info, "lastName", file);
    return PatientEntity{*id, std::move(firstName), std::move(lastName), _computeLastModifiedDate(folderPath),
                         0};
}

core::TimePoint PatientRepositoryImpl::_computeLastModifiedDate(const fs::path& folderPath) {
    std::optional<fs::file_time_type> latest;
    auto medias = StorageLayout::subFolderOf(folderPath, SubFolder::medias);
    std::error_code ec;
    if (fs::is_directory(medias, ec)) {
        try {
            // Links are neither followed nor counted; only photographs as uploaded move the date.
            for (const auto& entry : fs::recursive_directory_iterator(medias)) {
                if (!isRegularFileNotLink(entry)) {
                    continue;
                }
                std::error_code statError;
                auto time = entry.last_write_time(statError);
                if (statError) {
                    logRepository_.logException(
                        "PatientRepositoryImpl: Error reading stat for " + entry.path().string(),
                        std::make_exception_ptr(fs::filesystem_error("stat", entry.path(), statError)));
                    continue;
                }
                if (!latest || time > *latest) {
                    latest = time;
                }
            }
        } catch (...) {
            logRepository_.logException("PatientRepositoryImpl: Error computing lastModifiedDate for " +
                                            folderPath.string(),
                                        std::current_exception());
        }
    }
    if (latest) {
        return core::fromFileTime(*latest);
    }
    std::error_code folderError;
    auto folderTime = fs::last_write_time(folderPath, folderError);
    if (!folderError) {
        return core::fromFileTime(folderTime);
    }
    return core::TimePoint{};
}

} // namespace orvane::api
