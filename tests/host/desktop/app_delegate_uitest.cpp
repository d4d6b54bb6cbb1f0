// The desktop host: the window's geometry, the plug-in registration, and a whole run of the program in
// this process (services, error hooks, the home page, then closing the window writes the log out).
#include "host/desktop/app_delegate.h"

#include "app/presentation/main_app.h"
#include "features/home/presentation/home_page.h"
#include "features/home/presentation/info_bottom_bar.h"
#include "host/common/register_generated_plugins.h"
#include "host/desktop/main_window.h"
#include "host/desktop/update_check_dialog_presenter.h"
#include "support/temp_dir.h"
#include "ui/widgets/app_dialog.h"
#include "ui_support/ui_test_support.h"

#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace orvane::host {
namespace {

using test::waitUntil;

TEST(MainWindowTest, OpensAt640By360CentredWithTheTitle) {
    MainWindow window;
    auto* content = new QWidget;
    window.showContent(content);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), "Orvane Serveur");
    EXPECT_EQ(window.minimumSize(), QSize(640, 360));
    EXPECT_EQ(window.size(), QSize(640, 360));
    EXPECT_EQ(window.centralWidget(), content);
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_LE(std::abs(window.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(window.geometry().center().y() - screen.center().y()), 1);
}

TEST(RegisterGeneratedPluginsTest, RegistersTheUpdaterAndPixorelOnTheirChannels) {
    core::BinaryMessenger messenger;
    test::MainThreadExecutor mainThread;
    core::ImageWorkers workers(1);
    UpdateCheckDialogPresenter presenter;
    PluginRegistry plugins{messenger, mainThread, workers, presenter, {}};
    RegisterGeneratedPlugins(plugins);
    ASSERT_NE(plugins.updater, nullptr);

    // A channel with a handler answers an unknown method as not implemented (without a handler the
    // answer would be another one).
    for (const char* channel : {"orvane/auto_updater", "orvane/image_processing_native"}) {
        std::optional<core::MethodReply> reply;
        messenger.send(channel, {"noSuchMethod", {}}, [&](core::MethodReply r) { reply = std::move(r); });
        ASSERT_TRUE(waitUntil([&] { return reply.has_value(); })) << channel;
        EXPECT_TRUE(std::holds_alternative<core::NotImplementedReply>(*reply)) << channel;
    }
    workers.join();
}

TEST(UpdateCheckDialogPresenterTest, UserChecksGetADialogBackgroundChecksDoNot) {
    QWidget window;
    window.resize(640, 360);
    window.show();
    UpdateCheckDialogPresenter presenter;
    presenter.setWindow(&window);

    updater::UpdateCheckOutcome background;
    background.kind = updater::UpdateCheckOutcome::Kind::updateAvailable;
    background.newVersion = "1.1.0";
    presenter.showUpdateCheckOutcome(background);
    EXPECT_EQ(window.findChild<ui::AppDialog*>(), nullptr);

    updater::UpdateCheckOutcome asked;
    asked.kind = updater::UpdateCheckOutcome::Kind::upToDate;
    asked.userInitiated = true;
    asked.currentVersion = "1.0.0+1";
    presenter.showUpdateCheckOutcome(asked);
    auto* dialog = window.findChild<ui::AppDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "Mises à jour");
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains("Orvane Serveur est à jour (version 1.0.0+1)."))
        << texts.join('|').toStdString();
}

// An object whose event handler breaks on user events.
class BreakingObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            throw std::runtime_error("vue cassée");
        }
        return QObject::event(e);
    }
};

// A whole run: the configuration, data and autostart folders point into a temporary folder.
TEST(AppDelegateTest, RunsUntilTheWindowClosesAndWritesTheLogOut) {
    test::TempDir home;
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home.path() / "config").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home.path() / "data").string()));
    QCoreApplication::setOrganizationName("Orvane");
    QCoreApplication::setApplicationName("Orvane Serveur");

    auto* app = qobject_cast<ui::UiApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    AppDelegate delegate(*app);

    bool sawHome = false;
    QString version;
    BreakingObject breaking;
    // Drives the run from inside its event loop: wait for the home page, break an event handler, close.
    QTimer driver;
    driver.setInterval(20);
    int ticks = 0;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        ++ticks;
        MainWindow* window = delegate.window();
        auto* root = window ? qobject_cast<ui::MainApp*>(window->centralWidget()) : nullptr;
        if (ticks > 500) {
            QCoreApplication::exit(99);
            return;
        }
        if (root == nullptr || !window->isVisible()) {
            return;
        }
        version = root->homePage()->bottomBar()->versionText();
        if (!sawHome && !version.isEmpty()) {
            sawHome = true;
            // An error escaping an event handler: logged, and the program goes on.
            QCoreApplication::postEvent(&breaking, new QEvent(QEvent::User));
            return;
        }
        if (sawHome) {
            window->close();
        }
    });
    driver.start();
    const int code = delegate.run();
    driver.stop();

    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("XDG_DATA_HOME", savedData);

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(sawHome);
    EXPECT_FALSE(version.isEmpty());
    const auto logFile = home.path() / "data" / "Orvane" / "Orvane Serveur" / "logs" / "main.log";
    ASSERT_TRUE(std::filesystem::exists(logFile));
    const std::string log = test::readFile(logFile);
    EXPECT_NE(log.find(ui::UiApplication::kUnhandledErrorMessage), std::string::npos) << log;
    EXPECT_NE(log.find("vue cassée"), std::string::npos) << log;
    // The first launch switched start at login on, through this host's channel.
    EXPECT_TRUE(std::filesystem::exists(home.path() / "config" / "autostart" / "orvane-serveur.desktop"));
}

} // namespace
} // namespace orvane::host
