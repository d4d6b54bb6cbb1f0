#include "core/preferences/qsettings_preferences.h"

#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace orvane::core {

namespace {
std::unique_ptr<QSettings> open(const QString& iniPath) {
    if (iniPath.isEmpty()) {
        return std::make_unique<QSettings>(QStringLiteral("Orvane"), QStringLiteral("Orvane Serveur"));
    }
    return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}
// The file holds the pairing key: only its owner may read it. QSettings writes a new file through a
// temporary one that follows the umask (usually 0644) and keeps the mode of the file it replaces, so
// the mode is set before a write (the replacement then keeps it) and again after (a new file).
void keepOwnerOnly(const QString& fileName) {
    std::error_code ec;
    const std::filesystem::path path = fileName.toStdString();
    if (!std::filesystem::exists(path, ec)) {
        return;
    }
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    if (ec) {
        throw std::runtime_error("Could not restrict the preferences file " + fileName.toStdString() +
                                 " to its owner: " + ec.message());
    }
}
// The owner of the file at `path`, when there is one.
std::optional<std::pair<uid_t, gid_t>> ownerOf(const QString& path) {
    struct stat status {};
    if (::stat(path.toStdString().c_str(), &status) != 0) {
        return std::nullopt;
    }
    return std::pair{status.st_uid, status.st_gid};
}

// Root writing another user's file (a technician printing the service's pairing code) must leave it
// that user's: QSettings replaces the file with a new one, owned by whoever writes it, and the owner
// could then no longer read or write their own preferences.
void giveBackTo(const QString& path, const std::optional<std::pair<uid_t, gid_t>>& owner) {
    if (!owner || ::geteuid() != 0 || ownerOf(path) == owner) {
        return;
    }
    if (::chown(path.toStdString().c_str(), owner->first, owner->second) != 0) {
        throw std::runtime_error(
            "Could not give the preferences file " + path.toStdString() +
            " back to its owner: " + std::error_code(errno, std::generic_category()).message());
    }
}

// Whether the file already holds `value` under `key` (or holds nothing, for a removal). Values are
// compared as the file writes them: a flag read back from it is the text "true" or "false".
bool alreadyStored(const QSettings& settings, const QString& key, const std::optional<QVariant>& value) {
    const QVariant stored = settings.value(key);
    if (!value) {
        return !stored.isValid();
    }
    return stored.isValid() && stored.toString() == value->toString();
}
} // namespace

QSettingsPreferences::QSettingsPreferences() = default;

QSettingsPreferences::QSettingsPreferences(QString iniPath) : iniPath_(std::move(iniPath)) {}

std::optional<std::string> QSettingsPreferences::getString(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        if (auto known = strings_.find(key); known != strings_.end()) {
            return known->second;
        }
    }
    auto value = _read(key);
    std::optional<std::string> text;
    if (value) {
        text = value->toString().toStdString();
    }
    std::lock_guard lock(mutex_);
    // Kept only while the value read is still the one in memory (no write came in between).
    if (auto current = cache_.find(key); current != cache_.end() && current->second == value) {
        strings_.insert_or_assign(key, text);
    }
    return text;
}

std::optional<bool> QSettingsPreferences::getBool(const std::string& key) {
    auto value = _read(key);
    if (!value) {
        return std::nullopt;
    }
    return value->toBool();
}

void QSettingsPreferences::setString(const std::string& key, const std::string& value) {
    _write(key, QVariant(QString::fromStdString(value)));
}

void QSettingsPreferences::setBool(const std::string& key, bool value) {
    _write(key, QVariant(value));
}

void QSettingsPreferences::remove(const std::string& key) {
    _write(key, std::nullopt);
}

std::optional<QVariant> QSettingsPreferences::_read(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto cached = cache_.find(key); cached != cache_.end()) {
        return cached->second;
    }
    // QSettings objects are not shared between threads: each file access opens its own.
    QVariant value = open(iniPath_)->value(QString::fromStdString(key));
    std::optional<QVariant> stored = value.isValid() ? std::optional<QVariant>(value) : std::nullopt;
    cache_.emplace(key, stored);
    return stored;
}

void QSettingsPreferences::_write(const std::string& key, const std::optional<QVariant>& value) {
    std::lock_guard lock(mutex_);
    // Until the file says otherwise, the value is unknown: a failed write is read back from the file.
    cache_.erase(key);
    strings_.erase(key);
    auto settings = open(iniPath_);
    const QString qKey = QString::fromStdString(key);
    // Nothing to change: the file is left as it is (its date, its owner, its mode).
    if (alreadyStored(*settings, qKey, value)) {
        cache_.emplace(key, value);
        return;
    }
    const auto owner = ownerOf(settings->fileName());
    keepOwnerOnly(settings->fileName());
    if (value) {
        settings->setValue(qKey, *value);
    } else {
        settings->remove(qKey);
    }
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        throw std::runtime_error("Could not write the preferences file " +
                                 settings->fileName().toStdString());
    }
    keepOwnerOnly(settings->fileName());
    giveBackTo(settings->fileName(), owner);
    cache_.emplace(key, value);
}

} // namespace orvane::core
