/*
 * Tests fill and inspect the public maps directly, and the repository methods read and change
 * those same maps. An upload passes through stagingFolder, which hands out the fake's one
 * temporary folder, then through uploadMedia, which reads the staged file back whole and keeps its
 * bytes under the media id. The three open methods find those bytes there.
 */
#pragma once
// Media held in memory for tests that drive the server: a list per patient, newest first, and the
// files' bytes per media id; an upload of an id already there fails as the real repository does.
// Uploads stage their bytes in a temporary folder of their own.
#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/atomic_file.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "support/temp_dir.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvane::test {

class FakeMediaRepository : public api::IMediaRepository {
public:
    // Media per "userId/patientId", newest first; files per media id.
    std::map<std::string, std::vector<api::MediaEntity>> mediaByPatient;
    // Edited uploads are kept here under "edited/<id>", beside the original, so opening the plain
    // id still answers the original bytes.
    std::map<std::string, std::string> filesById;

    // operator[] adds an empty list for an unknown key, so an unknown user or patient lists as
    // empty rather than failing.
    boost::asio::awaitable<std::vector<api::MediaEntity>> listMedia(std::string userId,
                                                                    std::string patientId) override {
        co_return mediaByPatient[userId + "/" + patientId];
    }
    // "userId/patientId" of patients whose staging place is asked for while they are missing.
    std::set<std::string> missingPatients;
    // Every patient not in missingPatients gets the same folder, held by staging_ for the fake's
    // lifetime.
    boost::asio::awaitable<std::filesystem::path> stagingFolder(std::string userId,
                                                                std::string patientId) override {
        if (missingPatients.contains(userId + "/" + patientId)) {
            throw core::NotFoundError(core::NotFoundError::Missing::patient,
                                      "Patient not found: " + patientId);
        }
        co_return staging_.path();
    }
    // The duplicate check runs before anything is stored, so a rejected upload leaves both maps as
    // they were; an accepted one goes to the front, keeping the list newest first.
    boost::asio::awaitable<api::MediaEntity> uploadMedia(api::StagedMedia staged, std::string mimeType,
                                                         std::string originalFileName, std::string patientId,
                                                         std::string userId) override {
        auto bytes = core::readWholeFile(staged.file.path());
        api::MediaEntity media{originalFileName, mimeType, static_cast<std::int64_t>(bytes.size()), {}};
        auto& list = mediaByPatient[userId + "/" + patientId];
        for (const auto& existing : list) {
            if (existing.id == media.id) {
                throw core::MediaAlreadyExistsException(media.id);
            }
        }
        list.insert(list.begin(), media);
        // The check looks only at this patient's list, so the same id under another patient
        // overwrites the bytes kept here.
        filesById[media.id] = std::move(bytes);
        co_return media;
    }
    // The user and patient arguments are ignored and no list changes; the answer always reports
    // image/jpeg and the edited file's size.
    boost::asio::awaitable<api::MediaEntity> uploadEditedMedia(api::StagedMedia staged, std::string mediaId,
                                                               std::string, std::string) override {
        auto bytes = core::readWholeFile(staged.file.path());
        const auto size = static_cast<std::int64_t>(bytes.size());
        filesById["edited/" + mediaId] = std::move(bytes);
        co_return api::MediaEntity{mediaId, "image/jpeg", size, {}};
    }
    // Deleting an absent id is not an error; only the bytes under the plain id are erased, so an
    // edited copy stays.
    boost::asio::awaitable<void> deleteMedia(std::string userId, std::string patientId,
                                             std::string mediaId) override {
        std::erase_if(mediaByPatient[userId + "/" + patientId],
                      [&](const api::MediaEntity& m) { return m.id == mediaId; });
        filesById.erase(mediaId);
        co_return;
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
    TempDir staging_;

    // The bytes are copied into a shared string and only the size is set in the identity, so two
    // different 1024-byte files report the same identity.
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
    // A copy of the stored bytes, or nullopt for an id never uploaded or since deleted.
    std::optional<std::string> file(const std::string& mediaId) const {
        auto it = filesById.find(mediaId);
        if (it == filesById.end()) {
            return std::nullopt;
        }
        return it->second;
    }
};

} // namespace orvane::test
