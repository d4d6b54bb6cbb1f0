// The regeneration card as a person sees it on a scrolling page: the bar fills live with the
// progress, and the buttons that come and go keep the keyboard focus and the scroll position.
#include "features/settings/presentation/regenerate_images_card.h"

#include "core/di/service_registry.h"
#include "support/features/image_processing/domain/fake_regeneration_service.h"
#include "ui/app_theme_data.h"
#include "ui/widgets/app_dialog.h"
#include "ui_support/card_column_page.h"
#include "ui_support/focus_ring.h"
#include "ui_support/ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <mutex>

namespace orvane::settings {
namespace {

using image_processing::RegenerationType;
using test::waitUntil;

class RegenerateImagesCardTest : public ::testing::Test {
protected:
    RegenerateImagesCardTest() {
        harness_.onLoop([this] {
            harness_.registry->registerSingleton<image_processing::IRegenerationService>(service_);
        });
    }

    // Starts a run through the dialog, as a click on "Régénérer les miniatures" does.
    void startRun() {
        card_->thumbnailsButton()->click();
        ASSERT_TRUE(waitUntil([&] { return page_.findChild<ui::AppDialog*>() != nullptr; }));
        page_.findChild<ui::AppDialog*>()->findChild<QPushButton*>("confirmButton")->click();
        ASSERT_TRUE(waitUntil([&] { return card_->isRegenerating() && service_->current() != nullptr; }));
    }
    // Sent again until the card shows it: the card listens from the app loop a moment after the run
    // has started, and a value sent before that moment is not for it.
    void sendProgress(std::int64_t processed, std::int64_t total) {
        ASSERT_TRUE(waitUntil([&] {
            service_->current()->emit(image_processing::RegenerationProgressEntity::of(processed, total));
            return card_->progressLine()->isVisible() &&
                   card_->progressLine()->text().contains(QString(" %1/%2 ").arg(processed).arg(total));
        }));
    }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    std::shared_ptr<test::FakeRegenerationService> service_ =
        std::make_shared<test::FakeRegenerationService>();
    RegenerateImagesCard* card_ = new RegenerateImagesCard(harness_.context(status_.provider()));
    test::CardColumnPage page_{card_};
};

// What the screen shows of the bar: in the window's picture as the platform holds it (not a fresh
// rendering of the widgets), the pixels of the bar's middle row that have its fill colour.
int filledPixels(QWidget& window, QProgressBar* bar) {
    QCoreApplication::processEvents();
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    const QPoint origin = bar->mapTo(&window, QPoint(0, bar->height() / 2));
    const QColor fill = ui::AppThemeData::primary();
    int filled = 0;
    for (int x = 0; x < bar->width(); ++x) {
        const QColor seen = shown.pixelColor(origin.x() + x, origin.y());
        if (qAbs(seen.red() - fill.red()) < 24 && qAbs(seen.green() - fill.green()) < 24 &&
            qAbs(seen.blue() - fill.blue()) < 24) {
            ++filled;
        }
    }
    return filled;
}

// 68 images: each one moves the bar by less than the step QProgressBar repaints itself for.
TEST_F(RegenerateImagesCardTest, TheBarOnScreenFillsWithEachImage) {
    startRun();
    QProgressBar* bar = card_->progressBar();
    for (int processed = 1; processed <= 68; ++processed) {
        sendProgress(processed, 68);
        if (processed % 17 == 0) {
            SCOPED_TRACE(processed);
            // The platform's picture follows the repaint.
            waitUntil(
                [&] { return std::abs(filledPixels(page_, bar) - bar->width() * processed / 68) <= 6; });
            EXPECT_NEAR(filledPixels(page_, bar), bar->width() * processed / 68, 6);
        }
    }
}

// "Annuler" goes away when the run ends; the focus stays in the card, on the button that takes its
// place, and the page does not scroll to another card.
TEST_F(RegenerateImagesCardTest, CancellingKeepsTheFocusInTheCardAndThePageStill) {
    startRun();
    sendProgress(30, 100);
    QTest::mouseClick(card_->cancelButton(), Qt::LeftButton);
    const int scrolled = page_.scrollValue();
    ASSERT_TRUE(waitUntil([&] {
        return card_->thumbnailsButton()->isVisible() &&
               QApplication::focusWidget() == card_->thumbnailsButton();
    }));
    EXPECT_EQ(page_.scrollValue(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), card_->thumbnailsButton());
}

// Starting from the keyboard: the dialog gives the focus back to "Régénérer les miniatures", which
// hands it to "Annuler" when the run starts.
TEST_F(RegenerateImagesCardTest, StartingFromTheKeyboardLeavesTheFocusOnAnnuler) {
    card_->thumbnailsButton()->setFocus();
    const int scrolled = page_.scrollValue();
    QTest::keyClick(card_->thumbnailsButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return page_.findChild<ui::AppDialog*>() != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "confirmButton");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil(
        [&] { return card_->isRegenerating() && QApplication::focusWidget() == card_->cancelButton(); }));
    EXPECT_EQ(page_.scrollValue(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), card_->cancelButton());
}

// With images to pick from, the dialog shows the check box above its buttons: Tab goes through them
// in that order, forwards and backwards, round the dialog.
TEST_F(RegenerateImagesCardTest, TabGoesThroughTheDialogInTheOrderItIsShown) {
    service_->stats = {100, 40};
    card_->thumbnailsButton()->setFocus();
    QTest::keyClick(card_->thumbnailsButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return page_.findChild<ui::AppDialog*>() != nullptr; }));
    auto press = [](Qt::Key key, int times) {
        QStringList seen;
        for (int i = 0; i < times; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            seen << QApplication::focusWidget()->objectName();
        }
        return seen;
    };
    EXPECT_EQ(press(Qt::Key_Tab, 4),
              QStringList({"missingOnlyCheckBox", "dismissButton", "confirmButton", "missingOnlyCheckBox"}));
    EXPECT_EQ(press(Qt::Key_Backtab, 3),
              QStringList({"confirmButton", "dismissButton", "missingOnlyCheckBox"}));
}

// When a run ends, by itself or cancelled, the focus goes back from "Annuler" to the button that
// started it.
TEST_F(RegenerateImagesCardTest, WhenTheRunEndsTheFocusGoesBackToTheButtonThatStartedIt) {
    struct Case {
        const char* name;
        bool previews;
        bool cancelled;
    };
    for (const Case& c : {Case{"previews, finished", true, false}, Case{"previews, cancelled", true, true},
                          Case{"thumbnails, finished", false, false}}) {
        SCOPED_TRACE(c.name);
        QPushButton* start = c.previews ? card_->previewsButton() : card_->thumbnailsButton();
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return page_.findChild<ui::AppDialog*>() != nullptr; }));
        page_.findChild<ui::AppDialog*>()->findChild<QPushButton*>("confirmButton")->click();
        ASSERT_TRUE(waitUntil([&] { return card_->isRegenerating() && service_->current() != nullptr; }));
        EXPECT_EQ(QApplication::focusWidget(), card_->cancelButton());
        sendProgress(1, 2);
        if (c.cancelled) {
            QTest::keyClick(card_->cancelButton(), Qt::Key_Space);
        } else {
            service_->current()->close();
        }
        ASSERT_TRUE(waitUntil([&] { return !card_->isRegenerating(); }));
        EXPECT_EQ(QApplication::focusWidget(), start);
    }
}

// The red "Annuler" and the dialog's text buttons draw a ring along their rounded shape while they have
// the keyboard focus, and no square frame around it.
TEST_F(RegenerateImagesCardTest, ButtonsShowTheKeyboardFocusAlongTheirShape) {
    card_->thumbnailsButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page_.findChild<ui::AppDialog*>() != nullptr; }));
    auto* dialog = page_.findChild<ui::AppDialog*>();
    for (const char* name : {"dismissButton", "confirmButton"}) {
        auto* button = dialog->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr);
        test::expectFocusRing(button, button->height() / 2.0);
    }
    dialog->findChild<QPushButton*>("confirmButton")->click();
    ASSERT_TRUE(waitUntil([&] { return card_->isRegenerating() && card_->cancelButton()->isVisible(); }));
    test::expectFocusRing(card_->cancelButton(), card_->cancelButton()->height() / 2.0);
}

} // namespace
} // namespace orvane::settings
