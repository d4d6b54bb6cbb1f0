// Takes the README's screenshots of the views with a source folder set, the server running and two
// example addresses: home.png (640 by 360, the window's first size) and qr_dialog.png. Run under a
// display, for instance:
//   xvfb-run -s "-screen 0 1280x800x24" build/asan/tests/orvane_screenshots docs/screenshots
// An optional second argument names a folder for the same views at 1000 by 640.
#include "app/presentation/app_theme_data.h"
#include "app/presentation/main_app.h"
#include "app/presentation/ui_application.h"
#include "core/services/auto_start_web_service_state_service.h"
#include "core/services/version_service.h"
#include "features/api_server/presentation/api_server_status_card.h"
#include "features/api_server/presentation/qr_code_dialog.h"
#include "features/home/presentation/home_page.h"
#include "features/home/presentation/info_bottom_bar.h"
#include "support/fake_source_folder_repository.h"
#include "ui_support/ui_test_support.h"

#include <QDir>
#include <QScreen>

#include <iostream>

namespace {

using namespace orvane;

bool shoot(test::UiHarness& harness, test::StatusFeed& status, const QSize& size, const QString& folder) {
    ui::MainApp app(harness.context(status.provider()));
    app.resize(size);
    app.move(app.screen()->availableGeometry().center() - app.rect().center());
    app.show();
    if (!test::waitUntil([&] {
            auto* home = app.homePage();
            return home->statusCard() != nullptr && !home->bottomBar()->versionText().isEmpty();
        })) {
        std::cerr << "the home page did not show the card" << std::endl;
        return false;
    }
    QTest::qWait(300);
    QDir().mkpath(folder);
    if (!app.grab().save(folder + "/home.png")) {
        return false;
    }

    const std::vector<std::string> ips = {"192.168.1.42", "10.0.0.17"};
    auto* dialog =
        new api::QrCodeDialog(app.homePage()->statusCard(), api::ApiServerStatusCard::pairingText(ips), ips);
    dialog->open();
    QTest::qWait(300);
    return app.grab().save(folder + "/qr_dialog.png");
}

} // namespace

int main(int argc, char** argv) {
    ui::UiApplication application(argc, argv);
    ui::AppThemeData::apply(application);
    if (argc < 2) {
        std::cerr << "usage: orvane_screenshots OUTPUT_FOLDER [LARGE_OUTPUT_FOLDER]" << std::endl;
        return 2;
    }

    test::UiHarness harness;
    harness.onLoop([&] {
        harness.registry->registerSingleton<settings::ISourceFolderRepository>(
            std::make_shared<test::FakeSourceFolderRepository>("/home/cabinet/Photos"));
        harness.registry->registerSingleton<core::VersionService>(
            std::make_shared<core::VersionService>(core::VersionService::create()));
        harness.registry->registerSingleton<core::AutoStartWebServiceStateService>(
            std::make_shared<core::AutoStartWebServiceStateService>());
    });
    test::StatusFeed status(harness);
    status.send(true);

    bool ok = shoot(harness, status, QSize(640, 360), argv[1]);
    if (ok && argc > 2) {
        ok = shoot(harness, status, QSize(1000, 640), argv[2]);
    }
    return ok ? 0 : 1;
}
