#pragma once
// Users and patients on disk. User ids are already percent-decoded; patient ids are used as received.
#include "features/api_server/domain/entities/entities.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::api {

class IPatientRepository {
public:
    virtual ~IPatientRepository() = default;
    virtual boost::asio::awaitable<void> initUser(std::string userId) = 0;
    // Newest first.
    virtual boost::asio::awaitable<std::vector<PatientEntity>> getAllPatients(std::string userId) = 0;
    virtual boost::asio::awaitable<std::optional<PatientEntity>> getPatientById(std::string userId,
                                                                                std::string patientId) = 0;
    virtual boost::asio::awaitable<PatientEntity> createPatient(std::string firstName, std::string lastName,
                                                                std::string userId) = 0;
    virtual boost::asio::awaitable<PatientEntity>
    updatePatient(std::string firstName, std::string lastName, std::string patientId, std::string userId) = 0;
    virtual boost::asio::awaitable<void> deletePatient(std::string userId, std::string patientId) = 0;
    // Renames every patient folder of the user to the current naming form; the number renamed.
    virtual boost::asio::awaitable<std::int64_t> migratePatientFolders(std::string userId) = 0;
};

} // namespace orvane::api
