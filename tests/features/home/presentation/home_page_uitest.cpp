// The root view and the home page: the body switches between the no-folder notice and the status
// card as the source folder says, with the reload rules of the two ways to the settings page.
#include "features/home/presentation/home_page.h"

#include "app/presentation/main_app.h"
#include "core/errors/errors.h"
#include "core/services/auto_start_web_service_state_service.h"
#include "core/services/version_service.h"
#include "features/api_server/presentation/api_server_status_card.h"
#include "features/home/presentation/app_menu.h"
#include "features/home/presentation/home_app_bar.h"
#include "features/home/presentation/info_bottom_bar.h"
#include "features/home/presentation/no_source_folder_view.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"
#include "features/settings/presentation/settings_page.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "ui/app_theme_data.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/page_stack.h"
#include "ui_support/focus_ring.h"
#include "ui_support/ui_test_support.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace orvane::home {
namespace {

using test::FakeSourceFolderRepository;
using test::waitUntil;

// The fixture keeps two counts. applied_ counts each sourceFolderLoaded signal and settingsOpened_
// counts each settings page opened through the helpers below, so closeSettings can compare their
// sum with the fake repository's read count.
class HomePageTest : public ::testing::Test {
protected:
    // The registrations run on the harness loop before any view is made, so the MainApp built in
    // makeApp finds the fake folder repository, the version "1.2.3+45" and the auto-start state in
    // the registry.
    HomePageTest() {
        harness_.onLoop([this] {
            // The fixture's own folders_ instance is registered, so a later set() or
            // failReadsWith() in a test decides what the home page reads next.
            harness_.registry->registerSingleton<settings::ISourceFolderRepository>(folders_);
            harness_.registry->registerSingleton<core::VersionService>(
                std::make_shared<core::VersionService>("1.2.3+45", "stable"));
            harness_.registry->registerSingleton<core::AutoStartWebServiceStateService>(
                std::make_shared<core::AutoStartWebServiceStateService>());
        });
    }

    // Makes the root view; unless the read is to fail, waits until the first read is applied.
    void makeApp(bool waitForFirstLoad = true) {
        app_ = std::make_unique<ui::MainApp>(harness_.context(status_.provider()));
        // Connected before show() and before the waitUntil below, so the first load's signal is
        // counted.
        QObject::connect(app_->homePage(), &HomePage::sourceFolderLoaded, [this] { ++applied_; });
        app_->resize(640, 360);
        app_->show();
        if (waitForFirstLoad) {
            // With a failing read no sourceFolderLoaded ever comes and applied_ stays 0, so that
            // test passes false and waits for the logged error instead.
            ASSERT_TRUE(waitUntil([&] { return applied_ == 1; }));
        }
    }
    HomePage* home() const { return app_->homePage(); }
    ui::PageStack* pages() const { return app_->pages(); }

    // Closes the settings page on top with its back button and lets any reload finish.
    void closeSettings() {
        auto* settings = qobject_cast<settings::SettingsPage*>(pages()->top());
        ASSERT_NE(settings, nullptr);
        settings->appBar()->backButton()->click();
        ASSERT_EQ(pages()->top(), home());
        // A reload asked for on closing has read the folder on the loop; its answer then comes back.
        harness_.onLoop([] {});
        // Each settings page read the folder once for its source folder card.
        waitUntil([&] { return applied_ + settingsOpened_ == folders_->reads(); });
        EXPECT_EQ(applied_ + settingsOpened_, folders_->reads());
    }
    void openSettingsFromMenu() {
        QMenu* menu = home()->appBar()->menu()->menu();
        // The menu must hold exactly one action, the settings entry; trigger() runs it as a click
        // would.
        ASSERT_EQ(menu->actions().size(), 1);
        menu->actions().front()->trigger();
        ASSERT_NE(qobject_cast<settings::SettingsPage*>(pages()->top()), nullptr);
        // This is reached only after the ASSERT has found a settings page on top, because a failed
        // ASSERT returns from this void helper first.
        ++settingsOpened_;
    }
    void openSettingsFromNotice() {
        ASSERT_NE(home()->noSourceFolderView(), nullptr);
        home()->noSourceFolderView()->openSettingsButton()->click();
        ASSERT_NE(qobject_cast<settings::SettingsPage*>(pages()->top()), nullptr);
        ++settingsOpened_;
    }
    // Each check needs one body present and the other null, so a page holding both bodies, or
    // neither, fails both checks.
    bool showsCard() const {
        return home()->statusCard() != nullptr && home()->noSourceFolderView() == nullptr;
    }
    bool showsNotice() const {
        return home()->statusCard() == nullptr && home()->noSourceFolderView() != nullptr;
    }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    // Shared with the registry, so the test keeps a handle to set the folder, make reads fail and
    // count reads.
    std::shared_ptr<FakeSourceFolderRepository> folders_ = std::make_shared<FakeSourceFolderRepository>();
    std::unique_ptr<ui::MainApp> app_;
    int applied_ = 0;
    int settingsOpened_ = 0;
};

TEST_F(HomePageTest, WithoutFolderTheNoticeIsShownAndNoCard) {
    makeApp();
    EXPECT_EQ(app_->windowTitle(), "Orvane Serveur");
    ASSERT_TRUE(showsNotice());
    auto labels = home()->noSourceFolderView()->findChildren<QLabel*>();
    QStringList texts;
    for (QLabel* label : labels) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains("Aucun dossier source défini"));
    EXPECT_TRUE(texts.contains(
        "Vous devez définir le dossier où seront stockées les photos avant de pouvoir continuer."));
    EXPECT_EQ(home()->noSourceFolderView()->openSettingsButton()->text(), "Ouvrir les paramètres");
    // This searches every descendant, not just statusCard(), so no card may exist anywhere under
    // the page.
    EXPECT_EQ(home()->findChild<api::ApiServerStatusCard*>(), nullptr);
}

TEST_F(HomePageTest, AnyStoredPathShowsTheCardEvenOfAMissingFolder) {
    folders_->set("/nowhere/that/exists");
    makeApp();
    // The stored path is shown as it stands even though nothing exists there; the card still
    // appears, and with no status sent it reads "Serveur arrêté".
    ASSERT_TRUE(waitUntil([&] { return showsCard(); }));
    EXPECT_EQ(home()->sourceFolderPath(), std::optional<std::string>("/nowhere/that/exists"));
    EXPECT_EQ(home()->statusCard()->stateText(), "Serveur arrêté");
}

TEST_F(HomePageTest, FolderChosenFromTheNoticesSettingsShowsTheCardAtOnce) {
    makeApp();
    ASSERT_TRUE(showsNotice());
    openSettingsFromNotice();
    folders_->set("/srv/photos");
    closeSettings();
    ASSERT_TRUE(waitUntil([&] { return showsCard(); }));
    // The home page's two reads and the source folder card's.
    EXPECT_EQ(folders_->reads(), 2 + settingsOpened_);
}

TEST_F(HomePageTest, SettingsOpenedFromTheMenuDoNotReload) {
    makeApp();
    openSettingsFromMenu();
    folders_->set("/srv/photos");
    closeSettings();
    EXPECT_TRUE(showsNotice());
    // 1 + 1 = 2 reads: the first load and the settings page's own read. The home page did not read
    // again, so it keeps the notice although a folder is now set.
    EXPECT_EQ(folders_->reads(), 1 + settingsOpened_);

    // The next reload (through the notice's button) shows the card.
    openSettingsFromNotice();
    // Closing settings opened from the notice reloads, and the reload picks up the folder set
    // earlier.
    closeSettings();
    ASSERT_TRUE(waitUntil([&] { return showsCard(); }));
}

TEST_F(HomePageTest, FolderClearedFromTheMenusSettingsLeavesTheCard) {
    folders_->set("/srv/photos");
    makeApp();
    ASSERT_TRUE(waitUntil([&] { return showsCard(); }));
    api::ApiServerStatusCard* card = home()->statusCard();
    openSettingsFromMenu();
    folders_->set(std::nullopt);
    closeSettings();
    // Closing from the menu does not reload, so the card built for the first folder stays even
    // though the folder is now cleared.
    EXPECT_TRUE(showsCard());
    // Kept, not made again.
    EXPECT_EQ(home()->statusCard(), card);
}

TEST_F(HomePageTest, AFailedReadIsLoggedByTheLoopAndTheBodyStays) {
    folders_->failReadsWith(std::make_exception_ptr(core::StateError("Folder access denied")));
    // Passing false skips the wait for a first load, which never arrives when the read throws.
    makeApp(false);
    ASSERT_TRUE(waitUntil([&] { return !harness_.unhandledErrors().empty(); }));
    // The loop logs the StateError message with a "Bad state: " prefix.
    EXPECT_EQ(harness_.unhandledErrors().front(), "Bad state: Folder access denied");
    EXPECT_TRUE(showsNotice());
    EXPECT_EQ(applied_, 0);
}

TEST_F(HomePageTest, BarsShowTheLogoTheMenuAndTheVersion) {
    makeApp();
    HomeAppBar* bar = home()->appBar();
    EXPECT_EQ(bar->height(), 56);
    EXPECT_FALSE(bar->logo()->pixmap().isNull());
    EXPECT_EQ(bar->logo()->height(), 40);
    EXPECT_EQ(bar->logo()->geometry().left(), 8);
    EXPECT_LT(bar->logo()->geometry().right(), bar->width() / 2);
    AppMenu* menu = bar->menu();
    EXPECT_EQ(menu->toolTip(), "Menu");
    ASSERT_EQ(menu->menu()->actions().size(), 1);
    QAction* settings = menu->menu()->actions().front();
    EXPECT_EQ(settings->text(), "Paramètres");
    EXPECT_FALSE(settings->icon().isNull());
    // The settings entry must be at least 48 pixels high.
    EXPECT_GE(menu->menu()->actionGeometry(settings).height(), 48);

    InfoBottomBar* bottom = home()->bottomBar();
    EXPECT_EQ(bottom->height(), 40);
    ASSERT_TRUE(waitUntil([&] { return bottom->versionText() == "1.2.3+45"; }));
    auto* version = bottom->findChild<QLabel*>("versionText");
    // The version label must sit in the right half of the bottom bar.
    EXPECT_GT(version->geometry().left(), bottom->width() / 2);
    // In body text colour, not the grey of secondary texts.
    const QColor ink = test::darkestPixel(bottom->grab().toImage(), version->geometry());
    const QColor body = ui::AppThemeData::onSurface();
    EXPECT_LE(std::abs(ink.red() - body.red()) + std::abs(ink.green() - body.green()) +
                  std::abs(ink.blue() - body.blue()),
              24)
        << ink.name().toStdString();

    // The settings page: title and back button.
    openSettingsFromMenu();
    auto* page = qobject_cast<settings::SettingsPage*>(pages()->top());
    EXPECT_EQ(page->appBar()->title(), "Paramètres");
    closeSettings();
    // After settings closes, only the home page is left on the stack.
    EXPECT_EQ(pages()->depth(), 1);
}

// The menu, QR code and start/stop buttons draw a ring along their round shape while they have the
// keyboard focus.
TEST_F(HomePageTest, RoundButtonsShowTheKeyboardFocus) {
    folders_->set("/photos/cabinet");
    makeApp();
    ASSERT_TRUE(showsCard());
    // Reports the server as running; the QR button becomes visible and enabled only after that, so
    // the next line waits for it.
    status_.send(true);
    api::ApiServerStatusCard* card = home()->statusCard();
    ASSERT_TRUE(waitUntil([&] { return card->qrButton()->isVisible() && card->qrButton()->isEnabled(); }));
    for (QWidget* control :
         {static_cast<QWidget*>(home()->appBar()->menu()), static_cast<QWidget*>(card->qrButton()),
          static_cast<QWidget*>(card->toggleButton())}) {
        // The ring is expected at half the control's height, which matches the round shape of each
        // control.
        test::expectFocusRing(control, control->height() / 2.0);
    }
}

} // namespace
} // namespace orvane::home
