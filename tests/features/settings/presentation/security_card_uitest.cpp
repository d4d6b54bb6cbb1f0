// The security card: the switch that reserves the server to paired devices and the key renewal
// behind its confirmation, each applied to the access settings the server reads at once.
#include "features/settings/presentation/security_card.h"

#include "core/di/service_registry.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/settings/presentation/widgets/settings_card_head.h"
#include "support/core/preferences/in_memory_preferences.h"
#include "ui/widgets/app_dialog.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/toggle_switch.h"
#include "ui_support/card_column_page.h"
#include "ui_support/confirmation_dialog.h"
#include "ui_support/ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>

namespace orvane::settings {
namespace {

using test::answerConfirmation;
using test::DialogAnswer;
using test::kEveryDialogAnswer;
using test::waitUntil;

// The dialog's title, its question and its two button labels, handed to answerConfirmation each
// time the switch asks before restricting.
const test::ConfirmationTexts kRestrictionQuestion{
    "Réserver l'accès",
    "Tous les appareils connectés seront déconnectés et devront scanner le QR code du serveur. "
    "Voulez-vous réserver l'accès aux appareils appairés ?",
    "Annuler", "Réserver"};

// No card exists until a test calls makeCard, so card_ stays null and page_ empty before that.
class SecurityCardTest : public ::testing::Test {
protected:
    // An empty `stored` leaves the preference unset, which the first test shows reads as off. The
    // card is built only after the loop has put the service in a fresh registry, and the call
    // returns once its first read is done. A failing ASSERT here returns only from this helper,
    // not from the test.
    void makeCard(std::optional<bool> stored) {
        if (stored) {
            preferences_.setBool(api::AccessKeyService::kRestrictPreference, *stored);
        }
        // Each key made is "key-N", with N counting from 1, so the first restriction stores
        // "key-1".
        keys_ = std::make_shared<api::AccessKeyService>(preferences_,
                                                        [this] { return "key-" + std::to_string(++made_); });
        // Every revocation is counted, whatever number it carries, so the tests can check that
        // devices are cut off exactly once.
        keys_->onRevocation([this](std::uint64_t) { ++revocations_; });
        harness_.onLoop([this] {
            // A new registry for each card a test makes (a type is registered once per registry).
            harness_.registry = std::make_unique<core::ServiceRegistry>();
            harness_.registry->registerSingleton<api::AccessKeyService>(keys_);
        });
        card_ = new SecurityCard(harness_.context(status_.provider()));
        page_ = std::make_unique<test::CardColumnPage>(card_);
        ASSERT_TRUE(waitUntil([&] { return !card_->isLoading(); }));
    }
    QString notice() const {
        // Empty text when no snack bar is showing, so "no notice" compares equal to QString().
        ui::SnackBar* bar = ui::SnackBar::current(card_);
        return bar != nullptr ? bar->text() : QString();
    }
    ui::AppDialog* dialog() const { return page_->findChild<ui::AppDialog*>(); }
    // The key as the app loop sees it.
    std::string keyOnLoop() {
        std::string key;
        // onLoop waits for the task to finish, since `key` is read right after it returns.
        harness_.onLoop([&] { key = keys_->key(); });
        return key;
    }
    // Runs what the card posted to the app loop, then what it posted back: time for a change that an
    // unconfirmed question must not make.
    void settle() {
        // Once the empty task has run, everything posted to the loop before it has run too; the
        // short wait then lets the Qt side handle what came back.
        harness_.onLoop([] {});
        QTest::qWait(30);
    }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    core::InMemoryPreferences preferences_;
    std::atomic<int> made_{0};
    std::atomic<int> revocations_{0};
    std::shared_ptr<api::AccessKeyService> keys_;
    SecurityCard* card_ = nullptr;
    std::unique_ptr<test::CardColumnPage> page_;
};

TEST_F(SecurityCardTest, ShowsItsHeadAndTheStoredChoice) {
    struct Case {
        std::optional<bool> stored;
        bool on;
    };
    // Nothing stored, stored off and stored on, each on a card of its own.
    for (const Case& c : {Case{std::nullopt, false}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.stored ? (*c.stored ? "stored on" : "stored off") : "nothing stored");
        makeCard(c.stored);
        auto* head = card_->findChild<SettingsCardHead*>();
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->title(), "Sécurité");
        EXPECT_FALSE(head->description().isEmpty());
        EXPECT_EQ(card_->findChild<QLabel*>("switchTitle")->text(),
                  "Réserver l'accès aux appareils appairés");
        EXPECT_EQ(card_->renewButton()->text(), "Renouveler la clé");
        EXPECT_EQ(card_->toggle()->isChecked(), c.on);
        EXPECT_TRUE(card_->toggle()->isEnabled());
        // There is a key to renew only while access is restricted.
        EXPECT_EQ(card_->renewButton()->isEnabled(), c.on);
        // The page goes before the next makeCard replaces card_ and the registry.
        page_.reset();
    }
}

TEST_F(SecurityCardTest, TheSwitchRestrictsOnceConfirmedAndOpensAgainWithoutAsking) {
    makeCard(std::nullopt);
    // Going from open to restricted cuts devices off, so the click only opens the question.
    QTest::mouseClick(card_->toggle(), Qt::LeftButton);
    ASSERT_NE(dialog(), nullptr);
    answerConfirmation(*dialog(), kRestrictionQuestion, DialogAnswer::confirm);
    ASSERT_TRUE(waitUntil([&] { return !card_->isLoading() && card_->toggle()->isChecked(); }));
    EXPECT_TRUE(keys_->isRestricted());
    EXPECT_EQ(preferences_.getBool(api::AccessKeyService::kRestrictPreference), true);
    EXPECT_EQ(preferences_.getString(api::AccessKeyService::kKeyPreference), "key-1");
    EXPECT_EQ(revocations_.load(), 1); // the devices let in while it was open are cut off
    EXPECT_EQ(notice(), "L'accès est réservé aux appareils appairés.");
    EXPECT_TRUE(card_->renewButton()->isEnabled());

    QTest::mouseClick(card_->toggle(), Qt::LeftButton);
    EXPECT_EQ(dialog(), nullptr); // opening again cuts nobody off
    ASSERT_TRUE(waitUntil([&] { return !card_->isLoading() && !card_->toggle()->isChecked(); }));
    EXPECT_EQ(preferences_.getBool(api::AccessKeyService::kRestrictPreference), false);
    EXPECT_EQ(notice(), "L'accès est ouvert à tous les appareils du réseau.");
    EXPECT_FALSE(card_->renewButton()->isEnabled());
    EXPECT_EQ(revocations_.load(), 1);
}

// Only the two ways of leaving without confirming; each pass must leave everything as it was.
TEST_F(SecurityCardTest, RestrictingAsksFirstAndLeavesAccessOpenUnlessConfirmed) {
    makeCard(false);
    for (DialogAnswer how : {DialogAnswer::outside, DialogAnswer::dismiss}) {
        QTest::mouseClick(card_->toggle(), Qt::LeftButton);
        ui::AppDialog* asked = dialog();
        ASSERT_NE(asked, nullptr);
        // While the question is open the switch shows the access still open.
        EXPECT_FALSE(card_->toggle()->isChecked());
        answerConfirmation(*asked, kRestrictionQuestion, how);
        // Waiting for the dialog to close, then settling, gives a wrongly made restriction time to
        // show.
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
        settle();
        EXPECT_FALSE(card_->toggle()->isChecked());
        EXPECT_FALSE(card_->isLoading());
        EXPECT_FALSE(keys_->isRestricted());
        EXPECT_EQ(revocations_.load(), 0);
        EXPECT_EQ(notice(), QString());
        // The focus goes back to the switch.
        EXPECT_EQ(QApplication::focusWidget(), card_->toggle());
    }
}

// The card starts restricted, so a key exists and the renew button is enabled.
TEST_F(SecurityCardTest, RenewalAsksFirstAndRenewsOnlyWhenConfirmed) {
    makeCard(true);
    const std::string before = keyOnLoop();
    // A confirmed renewal may still be in flight when its pass ends, so only the other answers are
    // checked inside the loop.
    for (DialogAnswer how : kEveryDialogAnswer) {
        card_->renewButton()->click();
        ui::AppDialog* asked = dialog();
        ASSERT_NE(asked, nullptr);
        answerConfirmation(
            *asked,
            {"Renouveler la clé",
             "Tous les appareils appairés seront déconnectés et devront scanner à nouveau le QR "
             "code. Voulez-vous renouveler la clé ?",
             "Annuler", "Renouveler"},
            how);
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
        settle();
        if (how != DialogAnswer::confirm) {
            EXPECT_EQ(keyOnLoop(), before);
            EXPECT_EQ(revocations_.load(), 0);
        }
    }
    // The checks below count one renewal, so they expect exactly one confirm among the answers;
    // they start once the card has finished and shown its notice.
    ASSERT_TRUE(waitUntil([&] { return !card_->isLoading() && !notice().isEmpty(); }));
    const std::string after = keyOnLoop();
    EXPECT_NE(after, before);
    // The renewed key is both what the service holds and what is stored.
    EXPECT_EQ(preferences_.getString(api::AccessKeyService::kKeyPreference), after);
    EXPECT_EQ(revocations_.load(), 1);
    EXPECT_EQ(notice(), "Clé renouvelée : appairez à nouveau vos appareils.");
    // Renewing keeps access restricted.
    EXPECT_TRUE(card_->toggle()->isChecked());
}

} // namespace
} // namespace orvane::settings
