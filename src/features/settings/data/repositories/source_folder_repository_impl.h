#pragma once
// The source folder setting: keeps the chosen folder's path under the preference "source_folder_path"
// and, through the host's bookmark channel, the permission to use that folder across launches. The
// first read activates the permission; once granted it lasts until another folder is chosen or the
// choice is cleared (the host answers true at once while access is active, and every media request
// reads the folder, so asking again would only cost a trip to the main thread). The bookmark is
// always written or removed before the preference, so a stored path never outlives a failed save.
#include "core/channels/method_channel.h"
#include "core/preferences/i_preferences.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <string>

namespace orvane::settings {

class SourceFolderRepositoryImpl : public ISourceFolderRepository {
public:
    static constexpr const char* kPathPreference = "source_folder_path";
    static constexpr const char* kBookmarkChannelName = "orvane_server_app/macos_security_scoped_bookmark";

    // The refusal texts name the platform the program runs on ("Accès Linux refusé ..." here,
    // "Accès macOS refusé ..." on a Mac).
    static std::string storedFolderRefusedMessage();
    static std::string selectedFolderRefusedMessage();

    SourceFolderRepositoryImpl(core::BinaryMessenger& messenger, core::IPreferences& preferences);

    boost::asio::awaitable<std::optional<std::string>> getSourceFolderPath() override;
    boost::asio::awaitable<void> setSourceFolderPath(std::string folderPath) override;
    boost::asio::awaitable<void> clearSourceFolderPath() override;

private:
    // "startAccessing"; true only when the host answers true.
    boost::asio::awaitable<bool> _activateMacosBookmark();
    // "saveBookmark" {"path"}, then "startAccessing"; a refusal is a GeneralError.
    boost::asio::awaitable<void> _saveMacosBookmark(const std::string& path);
    // "clearBookmark"; its answer is not looked at.
    boost::asio::awaitable<void> _clearMacosBookmark();

    // A new choice or a clear ends the granted access.
    void _forgetAccess();

    core::MethodChannel channel_;
    core::IPreferences& preferences_;
    bool accessGranted_ = false;
    unsigned bookmarkGeneration_ = 0;
};

} // namespace orvane::settings
