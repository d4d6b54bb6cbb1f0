/*
 * Serves ApiServerService's repository interfaces from public maps that a test fills and reads
 * directly. Patient calls other than initUser need the user's list to exist, so a test calls
 * initUser first or fills patientsByUser itself. Media lists are kept per "userId/patientId" key
 * and made empty on first use, while file bytes are kept by media id alone. Thumbnail, preview and
 * raw all answer those same bytes. User stats are whatever the test put in stats.
 */
#pragma once
// Small in-memory stand-ins for the repositories that ApiServerService holds, for tests that drive
// the server. Users and patients live in maps; a missing user or patient fails as the real
// repositories do (a NotFoundError saying what is missing, with the same message).
#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/atomic_file.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/api_server/domain/repositories/i_user_stats_repository.h"

#include <map>
#include <string>
#include <vector>

namespace orvane::test {

class FakePatientRepository : public api::IPatientRepository {
public:
    // Maps each user id to that user's patients, newest first.
    std::map<std::string, std::vector<api::PatientEntity>> patientsByUser;

    boost::asio::awaitable<void> initUser(std::string userId) override {
        // operator[] makes an empty list for a new user and leaves an existing one untouched, so
        // calling it twice loses nothing.
        patientsByUser[userId];
        co_return;
    }
    boost::asio::awaitable<std::vector<api::PatientEntity>> getAllPatients(std::string userId) override {
        // Throws NotFoundError for a user never initialised; otherwise answers a copy of the list.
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
    boost::asio::awaitable<api::PatientEntity> createPatient(std::string firstName, std::string lastName,
                                                             std::string userId) override {
        auto& patients = user(userId);
        // Ids follow the list's size: on an empty list the new patient is p1, and with one patient
        // already there it is p2. The trailing fields start empty and zero.
        api::PatientEntity patient{"p" + std::to_string(patients.size() + 1), firstName, lastName, {}, 0};
        // Inserted at the front, so listings show the newest patient first.
        patients.insert(patients.begin(), patient);
        co_return patient;
    }
    boost::asio::awaitable<api::PatientEntity> updatePatient(std::string firstName, std::string lastName,
                                                             std::string patientId,
                                                             std::string userId) override {
        // Iterates by reference so the rename is stored in the map; the patient returned is a
        // copy.
        for (auto& patient : user(userId)) {
            if (patient.id == patientId) {
                patient.firstName = firstName;
                patient.lastName = lastName;
                co_return patient;
            }
        }
        // Reached for a known user without that patient; an unknown user has already thrown from
        // user() with Missing::userFolder.
        throw core::NotFoundError(core::NotFoundError::Missing::patient,
                                  "Patient folder not found: " + patientId);
    }
    boost::asio::awaitable<void> deletePatient(std::string userId, std::string patientId) override {
        auto& patients = user(userId);
        auto before = patients.size();
        std::erase_if(patients, [&](const api::PatientEntity& p) { return p.id == patientId; });
        // An unchanged size means nothing was erased, so there was no such patient.
        if (patients.size() == before) {
            throw core::NotFoundError(core::NotFoundError::Missing::patient,
                                      "Patient folder not found: " + patientId);
        }
        co_return;
    }
    boost::asio::awaitable<std::int64_t> migratePatientFolders(std::string userId) override {
        // Called only for its check that the user exists; the result is always 0.
        user(userId);
        co_return 0;
    }

private:
    // The shared lookup for every patient call except initUser; it throws NotFoundError with
    // Missing::userFolder rather than creating the user.
    std::vector<api::PatientEntity>& user(const std::string& userId) {
        auto it = patientsByUser.find(userId);
        if (it == patientsByUser.end()) {
            throw core::NotFoundError(core::NotFoundError::Missing::userFolder,
                                      "User folder not found: " + userId);
        }
        return it->second;
    }
};

class FakeMediaRepository : public api::IMediaRepository {
public:
    // Media per "userId/patientId", newest first; files per media id.
    std::map<std::string, std::vector<api::MediaEntity>> mediaByPatient;
    std::map<std::string, std::string> filesById;

    boost::asio::awaitable<std::vector<api::MediaEntity>> listMedia(std::string userId,
                                                                    std::string patientId) override {
        // operator[] creates an empty list for an unknown key, so listing never fails and does not
        // check the user.
        co_return mediaByPatient[userId + "/" + patientId];
    }
    boost::asio::awaitable<api::MediaEntity> uploadMedia(std::string_view bytes, std::string mimeType,
                                                         std::string originalFileName, std::string patientId,
                                                         std::string userId) override {
        api::MediaEntity media{originalFileName, mimeType, static_cast<std::int64_t>(bytes.size()), {}};
        auto& list = mediaByPatient[userId + "/" + patientId];
        // An entity whose id is already in this patient's list throws MediaAlreadyExistsException
        // before anything is stored.
        for (const auto& existing : list) {
            if (existing.id == media.id) {
                throw core::MediaAlreadyExistsException(media.id);
            }
        }
        // Front insertion keeps the list newest first.
        list.insert(list.begin(), media);
        // Bytes are kept by media id alone, so the same id under another patient replaces them.
        filesById[media.id] = std::string(bytes);
        co_return media;
    }
    boost::asio::awaitable<api::MediaEntity> uploadEditedMedia(std::string_view bytes, std::string mediaId,
                                                               std::string, std::string) override {
        // Edited bytes go under "edited/" plus the id, apart from the original. getRaw and the
        // other readers therefore still answer the original bytes, and the media list is not
        // touched. The answer is always typed image/jpeg.
        filesById["edited/" + mediaId] = std::string(bytes);
        co_return api::MediaEntity{mediaId, "image/jpeg", static_cast<std::int64_t>(bytes.size()), {}};
    }
    // Where streamed uploads stage their bytes; none (the default) keeps uploads in memory.
    std::optional<std::filesystem::path> stagingRoot;
    boost::asio::awaitable<std::optional<std::filesystem::path>> stagingFolder(std::string,
                                                                               std::string) override {
        // The same folder is answered for every user and patient.
        co_return stagingRoot;
    }
    boost::asio::awaitable<api::MediaEntity> uploadStagedMedia(api::StagedMedia media, std::string mimeType,
                                                               std::string originalFileName,
                                                               std::string patientId,
                                                               std::string userId) override {
        // Reads the staged file whole and goes through uploadMedia, so the duplicate check and
        // storage match an in-memory upload.
        const auto bytes = core::readWholeFile(media.file.path());
        co_return co_await uploadMedia(bytes, mimeType, originalFileName, patientId, userId);
    }
    boost::asio::awaitable<api::MediaEntity> uploadStagedEditedMedia(api::StagedMedia media,
                                                                     std::string mediaId,
                                                                     std::string patientId,
                                                                     std::string userId) override {
        const auto bytes = core::readWholeFile(media.file.path());
        co_return co_await uploadEditedMedia(bytes, mediaId, patientId, userId);
    }
    boost::asio::awaitable<void> deleteMedia(std::string userId, std::string patientId,
                                             std::string mediaId) override {
        // Removes any match from the list and the stored bytes; an unknown id is not an error
        // here, unlike in deletePatient.
        std::erase_if(mediaByPatient[userId + "/" + patientId],
                      [&](const api::MediaEntity& m) { return m.id == mediaId; });
        filesById.erase(mediaId);
        co_return;
    }
    boost::asio::awaitable<std::optional<std::string>> getThumbnail(std::string, std::string,
                                                                    std::string mediaId) override {
        // All three readers answer the same stored bytes, or nullopt for an unknown id.
        co_return file(mediaId);
    }
    boost::asio::awaitable<std::optional<std::string>> getPreview(std::string, std::string,
                                                                  std::string mediaId) override {
        co_return file(mediaId);
    }
    boost::asio::awaitable<std::optional<std::string>> getRaw(std::string, std::string,
                                                              std::string mediaId) override {
        co_return file(mediaId);
    }
    // The files held in memory, answered as content; their identity is their size only.
    boost::asio::awaitable<std::optional<core::FileHandle>> openThumbnail(std::string, std::string,
                                                                          std::string mediaId) override {
        co_return handle(mediaId);
    }
    boost::asio::awaitable<std::optional<core::FileHandle>> openPreview(std::string, std::string,
                                                                        std::string mediaId) override {
        co_return handle(mediaId);
    }
    boost::asio::awaitable<std::optional<core::FileHandle>> openRaw(std::string, std::string,
                                                                    std::string mediaId) override {
        co_return handle(mediaId);
    }

private:
    // Copies the bytes out of filesById into a shared string held by the handle; nothing in the
    // identity besides the size is set.
    std::optional<core::FileHandle> handle(const std::string& mediaId) const {
        auto bytes = file(mediaId);
        if (!bytes) {
            return std::nullopt;
        }
        core::FileHandle handle;
        handle.identity.size = static_cast<std::int64_t>(bytes->size());
        handle.content = std::make_shared<const std::string>(std::move(*bytes));
        return handle;
    }
    // Returns a copy, so later changes to filesById leave earlier answers alone.
    std::optional<std::string> file(const std::string& mediaId) const {
        auto it = filesById.find(mediaId);
        if (it == filesById.end()) {
            return std::nullopt;
        }
        return it->second;
    }
};

class FakeUserStatsRepository : public api::IUserStatsRepository {
public:
    api::UserStats stats;
    // Answers stats as the test set it, for any user id.
    boost::asio::awaitable<api::UserStats> getUserStats(std::string) override { co_return stats; }
};

} // namespace orvane::test
