#include "core/preferences/qsettings_preferences.h"

#include <QSettings>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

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
    keepOwnerOnly(settings->fileName());
    if (value) {
        settings->setValue(QString::fromStdString(key), *value);
    } else {
        settings->remove(QString::fromStdString(key));
    }
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        throw std::runtime_error("Could not write the preferences file " +
                                 settings->fileName().toStdString());
    }
    keepOwnerOnly(settings->fileName());
    cache_.emplace(key, value);
}

} // namespace orvane::core
