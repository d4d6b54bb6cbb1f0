// orvane-serveur: the desktop program. One window with the server's state, its start and stop, the
// pairing QR code and the settings; closing the window stops the server and ends the program.
//
//   orvane-serveur | --version | --help
#include "app/presentation/ui_application.h"
#include "core/platform/memory_reuse.h"
#include "core/platform/open_file_limit.h"
#include "core/platform/owner_only_files.h"
#include "host/common/program_help.h"
#include "host/desktop/app_delegate.h"
#include "host/desktop/qt_translations.h"
#include "ui/app_theme_data.h"

#include <QIcon>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage = "usage: orvane-serveur [--version] [--help]";

void printHelp() {
    std::cout << kUsage << "\n\n"
              << "The desktop program of Orvane Serveur: one window that starts and stops the server of\n"
                 "the practice's photographs (HTTP API and WebSocket on port 32768), shows the pairing QR\n"
                 "code and holds the settings (source folder, start at login). Closing the window stops\n"
                 "the server.\n\n"
                 "options:\n"
                 "  --version   print the version and exit\n"
                 "  -h, --help  print this help and exit\n\n"
              << orvane::host::programFilesHelp()
              << "  start at login  $XDG_CONFIG_HOME/autostart/orvane-serveur.desktop\n";
}

// Read before Qt starts, so that --version and --help work without a display. The program has no
// options of its own besides these; Qt's platform and style come from its environment variables
// (QT_QPA_PLATFORM, QT_STYLE_OVERRIDE).
void handleArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            printHelp();
            std::exit(0);
        }
        if (name == "--version") {
            std::cout << orvane::host::programVersionLine("orvane-serveur") << std::endl;
            std::exit(0);
        }
        std::cerr << "orvane-serveur: unknown option " << name << "\n" << kUsage << std::endl;
        std::exit(2);
    }
}

} // namespace

int main(int argc, char** argv) {
    handleArguments(argc, argv);
    // Every client connection is a descriptor: the usual soft limit of 1024 is too low for a server.
    orvane::core::raiseOpenFileLimit();
    // Uploads and image jobs reuse freed memory instead of faulting fresh pages in each time.
    orvane::core::keepFreedMemoryForReuse();
    // Photographs, preferences and logs: readable by this program's user only.
    orvane::core::keepNewFilesOwnerOnly();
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
