/*
 * Stores the chosen source folder in the preferences and gains platform access to it through a
 * bookmark channel that saves, activates and clears the bookmark. accessGranted_ caches a
 * successful activation. bookmarkGeneration_ is bumped whenever the folder is set or cleared,
 * which stops an activation that finished after such a change from marking access as granted.
 */
#include "features/settings/data/repositories/source_folder_repository_impl.h"

#include "core/errors/errors.h"
#include "core/platform/platform_name.h"

namespace orvane::settings {

std::string SourceFolderRepositoryImpl::storedFolderRefusedMessage() {
    return std::string("Accès ") + core::kPlatformDisplayName + " refusé pour le dossier source enregistré";
}

std::string SourceFolderRepositoryImpl::selectedFolderRefusedMessage() {
    return std::string("Accès ") + core::kPlatformDisplayName + " refusé pour le dossier source sélectionné";
}

SourceFolderRepositoryImpl::SourceFolderRepositoryImpl(core::BinaryMessenger& messenger,
                                                       core::IPreferences& preferences)
    : channel_(messenger, kBookmarkChannelName), preferences_(preferences) {}

boost::asio::awaitable<std::optional<std::string>> SourceFolderRepositoryImpl::getSourceFolderPath() {
    // Every media request comes here: the key is made once.
    static const std::string key = kPathPreference;
    // With no stored path, the method returns at once without any channel call.
    auto path = preferences_.getString(key);
    if (!path) {
        co_return std::nullopt;
    }
    if (!accessGranted_) {
        const auto generation = bookmarkGeneration_;
        if (!co_await _activateMacosBookmark()) {
            throw core::GeneralError(storedFolderRefusedMessage());
        }
        // A folder chosen or cleared meanwhile asks again.
        accessGranted_ = generation == bookmarkGeneration_;
    }
    co_return path;
}

boost::asio::awaitable<void> SourceFolderRepositoryImpl::setSourceFolderPath(std::string folderPath) {
    // Access is forgotten before the first await, so a getSourceFolderPath running meanwhile sees
    // the new generation and cannot keep an old grant.
    _forgetAccess();
    const auto generation = bookmarkGeneration_;
    co_await _saveMacosBookmark(folderPath);
    // The path is stored only after the bookmark has been saved and activated; a refusal throws
    // first, leaving the previous preference in place.
    preferences_.setString(kPathPreference, folderPath);
    // Saving ends with an activation that answered true.
    accessGranted_ = generation == bookmarkGeneration_;
}

boost::asio::awaitable<void> SourceFolderRepositoryImpl::clearSourceFolderPath() {
    _forgetAccess();
    co_await _clearMacosBookmark();
    preferences_.remove(kPathPreference);
}

void SourceFolderRepositoryImpl::_forgetAccess() {
    accessGranted_ = false;
    ++bookmarkGeneration_;
}

boost::asio::awaitable<bool> SourceFolderRepositoryImpl::_activateMacosBookmark() {
    const core::Value answer = co_await channel_.invokeMethod("startAccessing");
    const bool* granted = answer.get<bool>();
    // Any answer other than a boolean true counts as refused, including a missing or non-boolean
    // value.
    co_return granted != nullptr&&* granted;
}

boost::asio::awaitable<void> SourceFolderRepositoryImpl::_saveMacosBookmark(const std::string& path) {
    core::ValueMap arguments;
    arguments["path"] = core::Value(path);
    co_await channel_.invokeMethod("saveBookmark", std::move(arguments));
    if (!co_await _activateMacosBookmark()) {
        throw core::GeneralError(selectedFolderRefusedMessage());
    }
}

boost::asio::awaitable<void> SourceFolderRepositoryImpl::_clearMacosBookmark() {
    co_await channel_.invokeMethod("clearBookmark");
}

} // namespace orvane::settings
