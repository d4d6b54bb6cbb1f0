/*
 * Keeps the source-folder record in the preferences and answers the bookmark channel's
 * "saveBookmark", "startAccessing" and "clearBookmark" calls. Saving examines the folder and
 * stores its path, device and inode as compact JSON text. Access is a separate, later call: it
 * reads that text back, examines the folder again, renews the record if another folder now stands
 * at the path, and checks that this process can use it. The shared state is the stored preference
 * plus activeFolder_, which holds only a path; there is no system handle to hold or release.
 */
#include "host/common/security_scoped_bookmark_manager.h"

#include "core/platform/platform_name.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvane::host {

namespace {

// What identifies a folder beyond its path: replaced folders get a new device or inode.
struct FolderRecord {
    std::string path;
    std::string device;
    std::string inode;
};

// The folder's record, or the system's description of why it cannot be examined.
bool examine(const std::string& path, FolderRecord& record, std::string& error) {
    // Zero-initialised; stat follows symbolic links, so a link is recorded as the folder it points
    // to.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // The system's text for errno, which goes back to the caller as the error message.
        error = std::generic_category().message(errno);
        return false;
    }
    record = FolderRecord{path, std::to_string(info.st_dev), std::to_string(info.st_ino)};
    return true;
}

// Compact output puts the record on a single line of text.
std::string toJson(const FolderRecord& record) {
    QJsonObject object;
    object.insert("path", QString::fromStdString(record.path));
    object.insert("device", QString::fromStdString(record.device));
    object.insert("inode", QString::fromStdString(record.inode));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Numbers are kept as decimal texts: JSON numbers would lose 64-bit inodes.
std::optional<FolderRecord> fromJson(const std::string& text) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
    // Malformed text, an empty string or a JSON array all count as unreadable.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue path = object.value("path");
    const QJsonValue device = object.value("device");
    const QJsonValue inode = object.value("inode");
    // Only the path must be non-empty; device and inode just have to be strings, so a record made
    // by toJson always passes.
    if (!path.isString() || path.toString().isEmpty() || !device.isString() || !inode.isString()) {
        return std::nullopt;
    }
    return FolderRecord{path.toString().toStdString(), device.toString().toStdString(),
                        inode.toString().toStdString()};
}

bool isUsableFolder(const std::string& path) {
    struct stat info {};
    // Must be a directory that this process can read, write and enter; access() checks the real
    // user and group IDs.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}

} // namespace

std::string SecurityScopedBookmarkManager::missingPathMessage() {
    return std::string("Chemin ") + core::kPlatformDisplayName + " absent";
}

SecurityScopedBookmarkManager::SecurityScopedBookmarkManager(core::IPreferences& preferences)
    : preferences_(preferences) {}

void SecurityScopedBookmarkManager::registerWith(core::BinaryMessenger& messenger,
                                                 core::IExecutor& executor) {
    // The lambda captures this, so the registration has to end before the manager does.
    registration_ = core::ChannelRegistration(
        messenger, kChannelName, executor,
        [this](const core::MethodCall& call, core::MethodResult result) { handle(call, std::move(result)); });
}

void SecurityScopedBookmarkManager::handle(const core::MethodCall& call, core::MethodResult result) {
    // The reply goes by method name; an unknown method answers notImplemented.
    if (call.method == "saveBookmark") {
        saveBookmark(call.arguments, result);
    } else if (call.method == "startAccessing") {
        startAccessingBookmark(result);
    } else if (call.method == "clearBookmark") {
        // Clearing answers true even when nothing was stored.
        stopAccessIfNeeded();
        preferences_.remove(kBookmarkKey);
        result.success(true);
    } else {
        result.notImplemented();
    }
}

void SecurityScopedBookmarkManager::saveBookmark(const core::Value& arguments, core::MethodResult& result) {
    // Arguments must be a map with a string under "path"; any other shape answers
    // "invalid_arguments".
    const core::ValueMap* map = arguments.get<core::ValueMap>();
    const std::string* path = nullptr;
    if (map != nullptr) {
        auto it = map->find("path");
        if (it != map->end()) {
            path = it->second.get<std::string>();
        }
    }
    if (path == nullptr) {
        result.error("invalid_arguments", missingPathMessage());
        return;
    }
    // Access to the previous folder ends before the new record is made.
    stopAccessIfNeeded();
    FolderRecord record;
    std::string error;
    // Access has already stopped here, so a failed save leaves no active folder while the previous
    // record stays stored.
    if (!examine(*path, record, error)) {
        result.error("bookmark_error", error);
        return;
    }
    try {
        // The preferences may throw; the exception's text becomes the error message.
        preferences_.setString(kBookmarkKey, toJson(record));
    } catch (const std::exception& e) {
        result.error("bookmark_error", e.what());
        return;
    }
    // Saving does not start access: the caller asks for it next.
    result.success(true);
}

void SecurityScopedBookmarkManager::startAccessingBookmark(core::MethodResult& result) {
    // An active folder answers true without being examined again, so a folder replaced after
    // access started goes unnoticed until access stops.
    if (activeFolder_) {
        result.success(true);
        return;
    }
    const auto stored = preferences_.getString(kBookmarkKey);
    // With no saved record the answer is false, not an error.
    if (!stored) {
        result.success(false);
        return;
    }
    const auto record = fromJson(*stored);
    if (!record) {
        result.error("access_error", "Enregistrement du dossier source illisible");
        return;
    }
    FolderRecord current;
    std::string error;
    if (!examine(record->path, current, error)) {
        // The folder is gone or cannot be reached: access is refused, which is not an error.
        result.success(false);
        return;
    }
    // Compared as decimal texts, as they were stored.
    if (current.device != record->device || current.inode != record->inode) {
        // Another folder now stands at the same path: the record is stale and is renewed.
        try {
            preferences_.setString(kBookmarkKey, toJson(current));
        } catch (const std::exception& e) {
            result.error("access_error", e.what());
            return;
        }
    }
    // The renewed record keeps the same path, so this check applies to whichever folder now stands
    // there.
    if (!isUsableFolder(record->path)) {
        result.success(false);
        return;
    }
    activeFolder_ = record->path;
    result.success(true);
}

void SecurityScopedBookmarkManager::stopAccessIfNeeded() {
    activeFolder_.reset();
}

} // namespace orvane::host
