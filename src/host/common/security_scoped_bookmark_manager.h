#pragma once
// The host's end of the bookmark channel: remembers the source folder across launches and says whether
// this process may use it now. Linux has no per-folder permission, so the stored "bookmark" is a small
// record of the folder (path, device and inode, as JSON text under the preference
// "source_folder_security_scoped_bookmark"), and access is granted when the folder exists and this
// process can read, write and enter it. A folder replaced at the same path (new device or inode) is a
// stale record and is renewed.
//
// Calls are answered on the executor given at registration (the host's main thread), one at a time;
// the manager is used and destroyed on that thread.
#include "core/channels/binary_messenger.h"
#include "core/channels/channel_registration.h"
#include "core/preferences/i_preferences.h"

#include <memory>
#include <optional>
#include <string>

namespace orvane::host {

class SecurityScopedBookmarkManager {
public:
    static constexpr const char* kChannelName = "orvane_server_app/macos_security_scoped_bookmark";
    static constexpr const char* kBookmarkKey = "source_folder_security_scoped_bookmark";

    // The "invalid_arguments" message; it names the platform the program runs on.
    static std::string missingPathMessage();

    explicit SecurityScopedBookmarkManager(core::IPreferences& preferences);
    SecurityScopedBookmarkManager(const SecurityScopedBookmarkManager&) = delete;
    SecurityScopedBookmarkManager& operator=(const SecurityScopedBookmarkManager&) = delete;

    // Installs the handler of the bookmark channel; calls run on `executor`, which must outlive the
    // registration.
    void registerWith(core::BinaryMessenger& messenger, core::IExecutor& executor);

    // The folder being accessed now, if any.
    const std::optional<std::string>& activeFolder() const { return activeFolder_; }

private:
    void handle(const core::MethodCall& call, core::MethodResult result);
    void saveBookmark(const core::Value& arguments, core::MethodResult& result);
    // Answers true, false or an "access_error".
    void startAccessingBookmark(core::MethodResult& result);
    void stopAccessIfNeeded();

    core::IPreferences& preferences_;
    std::optional<std::string> activeFolder_;
    // Last: removed first, before anything a call uses.
    core::ChannelRegistration registration_;
};

} // namespace orvane::host
