#pragma once
// Patients held in memory for tests that drive the server or the views: users and patients live in
// maps; a missing user or patient fails as the real repository does (a NotFoundError saying what is
// missing, with the same message). A folder migration reports the renames a test sets, or fails.
#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvane::test {

class FakePatientRepository : public api::IPatientRepository {
public:
    std::map<std::string, std::vector<api::PatientEntity>> patientsByUser;

    boost::asio::awaitable<void> initUser(std::string userId) override {
        patientsByUser[userId];
        co_return;
    }
    boost::asio::awaitable<std::vector<api::PatientEntity>> getAllPatients(std::string userId) override {
        co_return user(userId);
    }
    boost::asio::awaitable<std::optional<api::PatientEntity>> getPatientById(std::string userId,
                                                                             std::string patientId) override {
        for (const auto& patient : user(userId)) {
            if (patient.id == patientId) {
                co_return patient;
            }
        }
        co_return std::nullopt;
    }
    // Awaited by createPatient first, when set: a test holds a request in flight with it.
    std::function<boost::asio::awaitable<void>()> beforeCreate;

    boost::asio::awaitable<api::PatientEntity> createPatient(std::string firstName, std::string lastName,
                                                             std::string userId) override {
        if (beforeCreate) {
            co_await beforeCreate();
        }
        auto& patients = user(userId);
        api::PatientEntity patient{"p" + std::to_string(patients.size() + 1), firstName, lastName, {}, 0};
        patients.insert(patients.begin(), patient);
        co_return patient;
    }
    boost::asio::awaitable<api::PatientEntity> updatePatient(std::string firstName, std::string lastName,
                                                             std::string patientId,
                                                             std::string userId) override {
        for (auto& patient : user(userId)) {
            if (patient.id == patientId) {
                patient.firstName = firstName;
                patient.lastName = lastName;
                co_return patient;
            }
        }
        throw core::NotFoundError(core::NotFoundError::Missing::patient,
                                  "Patient folder not found: " + patientId);
    }
    boost::asio::awaitable<void> deletePatient(std::string userId, std::string patientId) override {
        auto& patients = user(userId);
        auto before = patients.size();
        std::erase_if(patients, [&](const api::PatientEntity& p) { return p.id == patientId; });
        if (patients.size() == before) {
            throw core::NotFoundError(core::NotFoundError::Missing::patient,
                                      "Patient folder not found: " + patientId);
        }
        co_return;
    }
    // Records the call; fails for the users in `failingMigrations`, else reports the renames
    // `renamedByMigration` gives the user (none when it names nobody).
    boost::asio::awaitable<std::int64_t> migratePatientFolders(std::string userId) override {
        {
            std::lock_guard lock(migrationMutex_);
            migrationCalls_.push_back(userId);
        }
        if (failingMigrations.count(userId)) {
            throw core::StateError("cannot rename for " + userId);
        }
        co_return renamedByMigration.count(userId) ? renamedByMigration.at(userId) : 0;
    }
    // The users whose folders a migration was asked for, in order; any thread may ask.
    std::vector<std::string> migrationCalls() const {
        std::lock_guard lock(migrationMutex_);
        return migrationCalls_;
    }
    std::map<std::string, std::int64_t> renamedByMigration;
    std::set<std::string> failingMigrations;

private:
    std::vector<api::PatientEntity>& user(const std::string& userId) {
        auto it = patientsByUser.find(userId);
        if (it == patientsByUser.end()) {
            throw core::NotFoundError(core::NotFoundError::Missing::userFolder,
                                      "User folder not found: " + userId);
        }
        return it->second;
    }

    mutable std::mutex migrationMutex_;
    std::vector<std::string> migrationCalls_;
};

} // namespace orvane::test
