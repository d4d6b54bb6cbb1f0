// orvane-serveur: the desktop program. One window with the server's state, its start and stop, the
// pairing QR code and the settings; closing the window stops the server and ends the program.
#include "app/presentation/app_theme_data.h"
#include "app/presentation/ui_application.h"
#include "core/platform/open_file_limit.h"
#include "host/desktop/app_delegate.h"
#include "host/desktop/qt_translations.h"

#include <QIcon>

#include <iostream>

int main(int argc, char** argv) {
    // Every client connection is a descriptor: the usual soft limit of 1024 is too low for a server.
    orvane::core::raiseOpenFileLimit();
    orvane::ui::UiApplication app(argc, argv);
    // The per-user folders (preferences, logs) are named after these.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane Serveur"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvane-serveur"));
    orvane::ui::AppThemeData::apply(app);
    const orvane::host::QtTranslations translations;
    if (!translations.loaded()) {
        std::cerr << "orvane-serveur: Qt's French translations are missing from "
                  << orvane::host::QtTranslations::defaultFolder().toStdString() << std::endl;
    }
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/icons/orvane-serveur.png")));

    orvane::host::AppDelegate delegate(app);
    return delegate.run();
}
