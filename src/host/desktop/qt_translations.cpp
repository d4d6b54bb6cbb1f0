/*
 * Loads Qt's French catalogue for Qt's built-in dialogs and keeps it installed on the application
 * while the object lives.
 */
#include "host/desktop/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace orvane::host {

QString QtTranslations::defaultFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QtTranslations::QtTranslations(const QString& folder) {
    // The translator is installed only if loading succeeded, and the destructor removes it only in
    // that case.
    loaded_ = translator_.load(QStringLiteral("qtbase_fr"), folder) &&
              QCoreApplication::installTranslator(&translator_);
}

QtTranslations::~QtTranslations() {
    if (loaded_) {
        QCoreApplication::removeTranslator(&translator_);
    }
}

} // namespace orvane::host
