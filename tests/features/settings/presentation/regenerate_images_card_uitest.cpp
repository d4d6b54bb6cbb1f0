// The regeneration card as a person sees it on a scrolling page: the bar fills live with the
// progress, and the buttons that come and go keep the keyboard focus and the scroll position.
#include "features/settings/presentation/regenerate_images_card.h"

#include "app/presentation/app_theme_data.h"
#include "app/presentation/widgets/app_dialog.h"
#include "core/di/service_registry.h"
#include "support/features/image_processing/domain/fake_regeneration_service.h"
#include "ui_support/card_column_page.h"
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
            service_->current()->emit(api::RegenerationProgressEntity::of(processed, total));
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
    QTest::qWait(20);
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
    ASSERT_TRUE(waitUntil([&] { return card_->thumbnailsButton()->isVisible(); }));
    QTest::qWait(20);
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
    ASSERT_TRUE(waitUntil([&] { return card_->isRegenerating(); }));
    QTest::qWait(20);
    EXPECT_EQ(page_.scrollValue(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), card_->cancelButton());
}

} // namespace
} // namespace orvane::settings
