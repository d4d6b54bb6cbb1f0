// orvane-serveurd: the headless host.
#include "core/channels/binary_messenger.h"
#include "core/preferences/qsettings_preferences.h"
#include "host/common/qt_main_thread_executor.h"
#include "host/common/security_scoped_bookmark_manager.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The per-user folders (preferences, logs) are named after these.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane Serveur"));

    orvane::core::BinaryMessenger messenger;
    orvane::core::QSettingsPreferences preferences;
    orvane::host::QtMainThreadExecutor mainThread;

    // ---- Host channels answered on the main thread --------------------------------------------------
    // The source folder's bookmark channel. Keep it registered for the life of the process, before the
    // application logic first asks for the source folder.
    orvane::host::SecurityScopedBookmarkManager bookmarks(preferences);
    bookmarks.registerWith(messenger, mainThread);
    // -------------------------------------------------------------------------------------------------

    return 0;
}
