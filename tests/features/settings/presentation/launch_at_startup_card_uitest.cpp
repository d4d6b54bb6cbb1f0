// The start-at-login switch on a scrolling page: while the change is under way the switch is
// disabled, yet the keyboard focus and the page's scroll position stay where the person left them.
#include "features/settings/presentation/launch_at_startup_card.h"

#include "core/channels/binary_messenger.h"
#include "core/di/service_registry.h"
#include "core/services/launch_at_startup_service.h"
#include "support/channel_call_recorder.h"
#include "support/core/preferences/in_memory_preferences.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/toggle_switch.h"
#include "ui_support/card_column_page.h"
#include "ui_support/ui_test_support.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <atomic>

namespace orvane::settings {
namespace {

using test::waitUntil;

class LaunchAtStartupCardTest : public ::testing::Test {
protected:
    LaunchAtStartupCardTest() {
        host_.answer("launchAtStartupIsEnabled",
                     [this](const core::MethodCall&, core::MethodResult& r) { r.success(enabled_.load()); });
        host_.answer("launchAtStartupSetEnabled", [this](const core::MethodCall& c, core::MethodResult& r) {
            enabled_ = *c.arguments.get<core::ValueMap>()->at("setEnabledValue").get<bool>();
            r.success();
        });
        harness_.onLoop([this] {
            harness_.registry->registerSingleton<core::LaunchAtStartupService>(
                std::make_shared<core::LaunchAtStartupService>(messenger_, preferences_));
        });
        card_ = new LaunchAtStartupCard(harness_.context(status_.provider()));
        page_ = std::make_unique<test::CardColumnPage>(card_);
        EXPECT_TRUE(waitUntil([&] { return !card_->isLoading(); }));
    }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    core::BinaryMessenger messenger_;
    core::InMemoryPreferences preferences_;
    std::atomic<bool> enabled_{true};
    test::ChannelCallRecorder host_{messenger_, "launch_at_startup", harness_.mainThread};
    LaunchAtStartupCard* card_ = nullptr;
    std::unique_ptr<test::CardColumnPage> page_;
};

// Off then on again, from the keyboard and with the mouse.
TEST_F(LaunchAtStartupCardTest, SwitchingKeepsTheFocusOnTheSwitchAndThePageStill) {
    ui::ToggleSwitch* toggle = card_->toggle();
    ASSERT_TRUE(toggle->isChecked());
    struct Press {
        const char* how;
        bool expectedOn;
    };
    for (const Press& press : {Press{"space", false}, Press{"click", true}}) {
        SCOPED_TRACE(press.how);
        toggle->setFocus();
        const int scrolled = page_->scrollValue();
        if (QString(press.how) == "space") {
            QTest::keyClick(toggle, Qt::Key_Space);
        } else {
            QTest::mouseClick(toggle, Qt::LeftButton);
        }
        // Disabled while the host answers; the card holds the focus meanwhile.
        EXPECT_FALSE(toggle->isEnabled());
        EXPECT_TRUE(card_->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == card_);
        ASSERT_TRUE(waitUntil([&] { return !card_->isLoading(); }));
        EXPECT_EQ(enabled_.load(), press.expectedOn);
        EXPECT_EQ(toggle->isChecked(), press.expectedOn);
        EXPECT_EQ(page_->scrollValue(), scrolled);
        EXPECT_EQ(QApplication::focusWidget(), toggle);
    }
}

// The host refuses the change: the switch goes back to the state still in force, and the notice says
// why (as an error whose text can be copied); a change that succeeds says what it did.
TEST_F(LaunchAtStartupCardTest, ARefusedChangePutsTheSwitchBackAndSaysWhy) {
    ui::ToggleSwitch* toggle = card_->toggle();
    ASSERT_TRUE(toggle->isChecked());
    host_.answerError("launchAtStartupSetEnabled", "autostart_error", "disk full");
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !card_->isLoading() && ui::SnackBar::current(card_) != nullptr; }));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(enabled_.load());
    const QString refused = ui::SnackBar::current(card_)->text();
    EXPECT_TRUE(refused.startsWith("Erreur : ")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("disk full")) << refused.toStdString();

    host_.answer("launchAtStartupSetEnabled", [this](const core::MethodCall& c, core::MethodResult& r) {
        enabled_ = *c.arguments.get<core::ValueMap>()->at("setEnabledValue").get<bool>();
        r.success();
    });
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !card_->isLoading() && !toggle->isChecked(); }));
    EXPECT_FALSE(enabled_.load());
    ASSERT_NE(ui::SnackBar::current(card_), nullptr);
    EXPECT_EQ(ui::SnackBar::current(card_)->text(),
              "L'application ne se lancera plus au démarrage de votre ordinateur.");
}

} // namespace
} // namespace orvane::settings
