#pragma once
// Preferences kept by QSettings under the organisation "Orvane" and the application "Orvane Serveur";
// values survive restarts. Safe from any thread. Every media request reads the source folder, so a
// value is read from the file once and then served from memory; writes go to the file at once and
// update that memory. The process holds one instance, so it never sees a stale value of its own; a
// change made to the file by another program is seen after a restart. The file holds the pairing key,
// so every write leaves it readable and writable by its owner only (mode 0600), and a write by root
// leaves it its owner's. A write of the value already stored leaves the file untouched.
#include "core/preferences/i_preferences.h"

#include <QString>
#include <QVariant>

#include <mutex>
#include <optional>
#include <unordered_map>

namespace orvane::core {

class QSettingsPreferences : public IPreferences {
public:
    QSettingsPreferences();
    // A settings file at an explicit path (tests).
    explicit QSettingsPreferences(QString iniPath);

    std::optional<std::string> getString(const std::string& key) override;
    std::optional<bool> getBool(const std::string& key) override;
    void setString(const std::string& key, const std::string& value) override;
    void setBool(const std::string& key, bool value) override;
    void remove(const std::string& key) override;

private:
    // The stored value, nothing when absent.
    std::optional<QVariant> _read(const std::string& key);
    // Stores `value` (removes the key when nothing) and syncs; throws when the file cannot be written.
    void _write(const std::string& key, const std::optional<QVariant>& value);

    QString iniPath_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<QVariant>> cache_;
    // Values already read as text: no conversion from QVariant on every media request.
    std::unordered_map<std::string, std::optional<std::string>> strings_;
};

} // namespace orvane::core
