// Takes the README's screenshots of the views with a source folder set, the server running and two
// example addresses: home.png (640 by 360, the window's first size) and qr_dialog.png. Run under a
// display, for instance:
//   xvfb-run -s "-screen 0 1280x800x24" build/asan/tests/orvane_screenshots docs/screenshots
// An optional second argument names a folder for the same views at 1000 by 640. The settings page is
// taken too: settings_640.png, settings_1000.png, security_card.png and regeneration_dialog.png.
#include "app/presentation/main_app.h"
#include "app/presentation/ui_application.h"
#include "core/channels/binary_messenger.h"
#include "core/services/auto_start_web_service_state_service.h"
#include "core/services/auto_updater_service.h"
#include "core/services/launch_at_startup_service.h"
#include "core/services/version_service.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/presentation/api_server_status_card.h"
#include "features/api_server/presentation/qr_code_dialog.h"
#include "features/home/presentation/home_page.h"
#include "features/home/presentation/info_bottom_bar.h"
#include "features/settings/presentation/launch_at_startup_card.h"
#include "features/settings/presentation/regenerate_images_card.h"
#include "features/settings/presentation/security_card.h"
#include "features/settings/presentation/settings_page.h"
#include "support/channel_call_recorder.h"
#include "support/core/preferences/in_memory_preferences.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "ui/app_theme_data.h"
#include "ui/widgets/page_stack.h"
#include "ui_support/ui_test_support.h"

#include <QDir>
#include <QScreen>

#include <iostream>

namespace {

using namespace orvane;

// Opens a fresh main window at the given size in the middle of the screen and waits for the home
// page, then saves home.png. It then opens the QR dialog over the status card with two example
// addresses and saves qr_dialog.png. Returns false when the wait times out or a file cannot be
// saved.
bool shoot(test::UiHarness& harness, test::StatusFeed& status, const QSize& size, const QString& folder) {
    ui::MainApp app(harness.context(status.provider()));
    app.resize(size);
    // Moves the window so that its center lands on the center of the screen's available area.
    app.move(app.screen()->availableGeometry().center() - app.rect().center());
    app.show();
    if (!test::waitUntil([&] {
            auto* home = app.homePage();
            // Both the card and the version text must be present, or the picture would show a page
            // still loading.
            return home->statusCard() != nullptr && !home->bottomBar()->versionText().isEmpty();
        })) {
        std::cerr << "the home page did not show the card" << std::endl;
        return false;
    }
    // A short wait lets pending events run, so the grab shows the finished layout.
    QTest::qWait(300);
    // mkpath also makes missing parent folders; a folder that cannot be made shows up as a failed
    // save.
    QDir().mkpath(folder);
    if (!app.grab().save(folder + "/home.png")) {
        return false;
    }

    const std::vector<std::string> ips = {"192.168.1.42", "10.0.0.17"};
    // The pairing text is built from the same two addresses that the dialog lists.
    auto* dialog =
        new api::QrCodeDialog(app.homePage()->statusCard(), api::ApiServerStatusCard::pairingText(ips), ips);
    dialog->open();
    QTest::qWait(300);
    return app.grab().save(folder + "/qr_dialog.png");
}

// Takes the settings page in a tall 640 by 1000 window and a wide 1000 by 640 one, each time in a
// new main window with the page pushed on top. Only the wide pass goes on to the security card
// alone and the regeneration dialog.
bool shootSettings(test::UiHarness& harness, test::StatusFeed& status, const QString& folder) {
    for (const QSize& size : {QSize(640, 1000), QSize(1000, 640)}) {
        ui::MainApp app(harness.context(status.provider()));
        app.resize(size);
        app.move(app.screen()->availableGeometry().topLeft());
        app.show();
        auto* page = new settings::SettingsPage(harness.context(status.provider()));
        app.pages()->push(page);
        auto* startCard = page->findChild<settings::LaunchAtStartupCard*>();
        // Only the launch-at-startup card's loading is waited on, and a timeout ends the run with
        // false.
        if (!test::waitUntil([&] { return !startCard->isLoading(); })) {
            std::cerr << "the settings page did not load" << std::endl;
            return false;
        }
        QTest::qWait(300);
        // The width names the file: settings_640.png, then settings_1000.png.
        if (!app.grab().save(folder + QString("/settings_%1.png").arg(size.width()))) {
            return false;
        }
        if (size.width() == 640) {
            continue;
        }
        // The security card is grabbed on its own, after its own loading ends, into
        // security_card.png.
        auto* securityCard = page->findChild<settings::SecurityCard*>();
        if (!test::waitUntil([&] { return !securityCard->isLoading(); }) ||
            !securityCard->grab().save(folder + "/security_card.png")) {
            return false;
        }
        // Opens the confirmation for preview regeneration over the page's third card, so the next
        // grab of the whole window includes it.
        settings::RegenerateImagesCard::showRegenerationConfirmationDialog(
            page->cards()[2], image_processing::RegenerationType::preview, {10, 3}, {});
        QTest::qWait(300);
        if (!app.grab().save(folder + "/regeneration_dialog.png")) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ui::UiApplication application(argc, argv);
    ui::AppThemeData::apply(application);
    // Exit codes: 2 without an output folder, 1 when any shot fails, 0 otherwise.
    if (argc < 2) {
        std::cerr << "usage: orvane_screenshots OUTPUT_FOLDER [LARGE_OUTPUT_FOLDER]" << std::endl;
        return 2;
    }

    test::UiHarness harness;
    harness.onLoop([&] {
        // A fake source folder makes the views show a folder as set.
        harness.registry->registerSingleton<settings::ISourceFolderRepository>(
            std::make_shared<test::FakeSourceFolderRepository>("/home/cabinet/Photos"));
        harness.registry->registerSingleton<core::VersionService>(
            std::make_shared<core::VersionService>(core::VersionService::create()));
        harness.registry->registerSingleton<core::AutoStartWebServiceStateService>(
            std::make_shared<core::AutoStartWebServiceStateService>());
    });
    // The start-at-login host says "on"; the update channel is read from memory.
    core::BinaryMessenger messenger;
    // One preferences object is shared by the three services made below.
    core::InMemoryPreferences preferences;
    test::ChannelCallRecorder startAtLogin(messenger, core::LaunchAtStartupService::kChannelName,
                                           harness.mainThread);
    startAtLogin.answer("launchAtStartupIsEnabled",
                        [](const core::MethodCall&, core::MethodResult& r) { r.success(true); });
    harness.onLoop([&] {
        harness.registry->registerSingleton<core::LaunchAtStartupService>(
            std::make_shared<core::LaunchAtStartupService>(messenger, preferences));
        harness.registry->registerSingleton<core::AutoUpdaterService>(
            std::make_shared<core::AutoUpdaterService>(messenger, preferences));
        // Access reserved to paired devices, as the security card then shows it.
        preferences.setBool(api::AccessKeyService::kRestrictPreference, true);
        // Made after the restrict preference is set, from the same preferences.
        harness.registry->registerSingleton<api::AccessKeyService>(
            std::make_shared<api::AccessKeyService>(preferences));
    });
    test::StatusFeed status(harness);
    // Reports the server as running, which the pictures need.
    status.send(true);

    // The small home page comes first, then the settings page, then the large home page only when
    // a second folder is given; the first failure skips the rest.
    bool ok = shoot(harness, status, QSize(640, 360), argv[1]);
    if (ok) {
        ok = shootSettings(harness, status, argv[1]);
    }
    if (ok && argc > 2) {
        ok = shoot(harness, status, QSize(1000, 640), argv[2]);
    }
    return ok ? 0 : 1;
}
