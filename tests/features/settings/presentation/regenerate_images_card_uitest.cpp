// The regeneration card as a person sees it on a scrolling page: the bar fills live with the
// progress, and the buttons that come and go keep the keyboard focus and the scroll position.
#include "features/settings/presentation/regenerate_images_card.h"

#include "app/presentation/app_theme_data.h"
#include "app/presentation/widgets/app_dialog.h"
#include "app/presentation/widgets/card.h"
#include "core/di/service_registry.h"
#include "ui_support/ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <mutex>

namespace orvane::settings {
namespace {

using image_processing::RegenerationStats;
using image_processing::RegenerationType;
using test::waitUntil;

// A run the test drives: it sends the progress values itself; cancel() ends the run.
class DrivenRegeneration : public image_processing::IRegenerationService {
public:
    std::shared_ptr<core::Broadcast<api::RegenerationProgressEntity>> regenerateAllImages(RegenerationType,
                                                                                          bool) override {
        std::lock_guard lock(mutex_);
        run_ = std::make_shared<core::Broadcast<api::RegenerationProgressEntity>>();
        return run_;
    }
    boost::asio::awaitable<void> cancel() override {
        if (auto run = current()) {
            run->close();
        }
        co_return;
    }
    boost::asio::awaitable<RegenerationStats> getRegenerationStats(RegenerationType) override {
        co_return RegenerationStats{100, 0};
    }
    std::shared_ptr<core::Broadcast<api::RegenerationProgressEntity>> current() {
        std::lock_guard lock(mutex_);
        return run_;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<core::Broadcast<api::RegenerationProgressEntity>> run_;
};

// A button-filled card, as the other cards of the settings page are.
QWidget* otherCard(const QString& name) {
    auto* card = new ui::Card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    for (int i = 0; i < 3; ++i) {
        column->addWidget(new QPushButton(QString("%1 %2").arg(name).arg(i)));
    }
    card->setMinimumHeight(220);
    return card;
}

class RegenerateImagesCardTest : public ::testing::Test {
protected:
    RegenerateImagesCardTest() {
        harness_.onLoop([this] {
            harness_.registry->registerSingleton<image_processing::IRegenerationService>(service_);
        });
        // The settings page's shape: cards with their shadows in a column inside a scroll area, the
        // regeneration card between others.
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(16);
        column->addWidget(otherCard("above"));
        card_ = new RegenerateImagesCard(harness_.context(status_.provider()));
        column->addWidget(card_);
        column->addWidget(otherCard("below"));
        column->addWidget(otherCard("further"));
        scroll_.setWidgetResizable(true);
        scroll_.setWidget(body);
        scroll_.resize(640, 500);
        scroll_.show();
        QApplication::setActiveWindow(&scroll_);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&scroll_));
    }

    // Starts a run through the dialog, as a click on "Régénérer les miniatures" does.
    void startRun() {
        card_->thumbnailsButton()->click();
        ASSERT_TRUE(waitUntil([&] { return scroll_.findChild<ui::AppDialog*>() != nullptr; }));
        scroll_.findChild<ui::AppDialog*>()->findChild<QPushButton*>("confirmButton")->click();
        ASSERT_TRUE(waitUntil([&] { return card_->isRegenerating() && service_->current() != nullptr; }));
    }
    void sendProgress(std::int64_t processed, std::int64_t total) {
        service_->current()->emit(api::RegenerationProgressEntity::of(processed, total));
        ASSERT_TRUE(waitUntil([&] {
            return card_->progressLine()->isVisible() &&
                   card_->progressLine()->text().contains(QString(" %1/%2 ").arg(processed).arg(total));
        }));
    }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    std::shared_ptr<DrivenRegeneration> service_ = std::make_shared<DrivenRegeneration>();
    QScrollArea scroll_;
    RegenerateImagesCard* card_ = nullptr;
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
            EXPECT_NEAR(filledPixels(scroll_, bar), bar->width() * processed / 68, 6);
        }
    }
}

} // namespace
} // namespace orvane::settings
