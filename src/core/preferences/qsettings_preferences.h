#pragma once
// Preferences kept by QSettings under the organisation "Orvane" and the application "Orvane Serveur";
// values survive restarts. Safe from any thread: each call opens its own QSettings.
#include "core/preferences/i_preferences.h"

#include <QString>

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
    QString iniPath_;
};

} // namespace orvane::core
