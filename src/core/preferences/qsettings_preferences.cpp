#include "core/preferences/qsettings_preferences.h"

#include <QSettings>

#include <memory>
#include <stdexcept>

namespace orvane::core {

namespace {
std::unique_ptr<QSettings> open(const QString& iniPath) {
    if (iniPath.isEmpty()) {
        return std::make_unique<QSettings>(QStringLiteral("Orvane"), QStringLiteral("Orvane Serveur"));
    }
    return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

void syncOrThrow(QSettings& settings) {
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throw std::runtime_error("Could not write the preferences file " + settings.fileName().toStdString());
    }
}
} // namespace

QSettingsPreferences::QSettingsPreferences() = default;

QSettingsPreferences::QSettingsPreferences(QString iniPath) : iniPath_(std::move(iniPath)) {}

std::optional<std::string> QSettingsPreferences::getString(const std::string& key) {
    auto settings = open(iniPath_);
    QVariant value = settings->value(QString::fromStdString(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

std::optional<bool> QSettingsPreferences::getBool(const std::string& key) {
    auto settings = open(iniPath_);
    QVariant value = settings->value(QString::fromStdString(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toBool();
}

void QSettingsPreferences::setString(const std::string& key, const std::string& value) {
    auto settings = open(iniPath_);
    settings->setValue(QString::fromStdString(key), QString::fromStdString(value));
    syncOrThrow(*settings);
}

void QSettingsPreferences::setBool(const std::string& key, bool value) {
    auto settings = open(iniPath_);
    settings->setValue(QString::fromStdString(key), value);
    syncOrThrow(*settings);
}

void QSettingsPreferences::remove(const std::string& key) {
    auto settings = open(iniPath_);
    settings->remove(QString::fromStdString(key));
    syncOrThrow(*settings);
}

} // namespace orvane::core
