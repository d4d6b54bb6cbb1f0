// The settings page: the column rule, scrolling, the alignment of the cards' contents, and the source
// folder, start-at-login, update and log cards.
#include "features/settings/presentation/settings_page.h"

#include "core/channels/binary_messenger.h"
#include "core/errors/errors.h"
#include "core/services/auto_updater_service.h"
#include "core/services/launch_at_startup_service.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/log/domain/usecases/open_latest_log_file_use_case.h"
#include "features/log/domain/usecases/open_logs_folder_use_case.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"
#include "features/settings/presentation/check_updates_card.h"
#include "features/settings/presentation/launch_at_startup_card.h"
#include "features/settings/presentation/logs_tools_card.h"
#include "features/settings/presentation/regenerate_images_card.h"
#include "features/settings/presentation/security_card.h"
#include "features/settings/presentation/source_folder_card.h"
#include "features/settings/presentation/widgets/card_flow_layout.h"
#include "features/settings/presentation/widgets/settings_card_head.h"
#include "support/channel_call_recorder.h"
#include "support/core/preferences/in_memory_preferences.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/app_dialog.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/toggle_switch.h"
#include "ui_support/confirmation_dialog.h"
#include "ui_support/focus_ring.h"
#include "ui_support/ui_test_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace orvane::settings {
namespace {

using test::answerConfirmation;
using test::DialogAnswer;
using test::kEveryDialogAnswer;
using test::waitUntil;

// A wheel turn over the middle of `widget` as the window system delivers it: spontaneous, so that Qt
// offers it to the parents when the widget leaves it.
void turnWheel(QWidget* widget, int angleY) {
    const QPointF local = QRectF(widget->rect()).center();
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, angleY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(widget, &event);
}

// The vertical scroll bar a person sees beside the body, if any.
QScrollBar* shownScrollBar(QScrollArea* area) {
    for (QScrollBar* bar : area->findChildren<QScrollBar*>()) {
        if (bar->orientation() == Qt::Vertical && bar->isVisibleTo(area->window())) {
            return bar;
        }
    }
    return nullptr;
}

// The first pixel row of `image` (a grab of `within`) where the first letter of `label` is drawn.
int firstLetterInkTop(const QImage& image, QWidget* within, const QLabel* label) {
    const QRect area(label->mapTo(within, QPoint(0, 0)), label->size());
    const int letterWidth = QFontMetrics(label->font()).horizontalAdvance(label->text().left(1));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x < area.left() + letterWidth; ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                return y;
            }
        }
    }
    return -1;
}

class SettingsPageTest : public ::testing::Test {
protected:
    SettingsPageTest() {
        // The log facade of a first launch: no log file yet.
        log_.openLatestLogFileFailure =
            std::make_exception_ptr(core::GeneralError("Le dernier fichier de log n'existe pas."));
        startAtLogin_.answer(
            "launchAtStartupIsEnabled",
            [this](const core::MethodCall&, core::MethodResult& r) { r.success(enabled_.load()); });
        startAtLogin_.answer(
            "launchAtStartupSetEnabled", [this](const core::MethodCall& c, core::MethodResult& r) {
                if (refuse_) {
                    r.error("DENIED", "refused by the desktop");
                    return;
                }
                enabled_ = *c.arguments.get<core::ValueMap>()->at("setEnabledValue").get<bool>();
                r.success();
            });
        harness_.onLoop([this] {
            auto& r = *harness_.registry;
            r.registerSingleton<ISourceFolderRepository>(folders_);
            r.registerSingleton<core::LaunchAtStartupService>(
                std::make_shared<core::LaunchAtStartupService>(messenger_, preferences_));
            r.registerSingleton<core::AutoUpdaterService>(
                std::make_shared<core::AutoUpdaterService>(messenger_, preferences_));
            r.registerSingleton<log::OpenLatestLogFileUseCase>(
                std::make_shared<log::OpenLatestLogFileUseCase>(log_));
            r.registerSingleton<log::OpenLogsFolderUseCase>(
                std::make_shared<log::OpenLogsFolderUseCase>(log_));
            r.registerSingleton<api::AccessKeyService>(std::make_shared<api::AccessKeyService>(preferences_));
        });
    }

    void makePage(int width, int height = 700) {
        page_ = std::make_unique<SettingsPage>(harness_.context(status_.provider()));
        folderReads_ = std::make_unique<QSignalSpy>(card<SourceFolderCard>(), &SourceFolderCard::pathChanged);
        page_->resize(width, height);
        page_->show();
        QCoreApplication::processEvents();
    }
    // Waits until the page's first reads have come back (the folder, the start at login, the access
    // key; the update channel's, made on the loop alone, comes before them), then lets the page lay
    // itself out again.
    void waitForTheFirstReads() {
        ASSERT_TRUE(waitUntil([&] {
            return folderReads_->count() > 0 && !card<LaunchAtStartupCard>()->isLoading() &&
                   !card<SecurityCard>()->isLoading();
        }));
        QCoreApplication::processEvents();
    }
    template <class T> T* card() const { return page_->findChild<T*>(); }
    QString notice() const {
        ui::SnackBar* bar = ui::SnackBar::current(page_.get());
        return bar != nullptr ? bar->text() : QString();
    }
    ui::AppDialog* dialog() const { return page_->findChild<ui::AppDialog*>(); }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    core::BinaryMessenger messenger_;
    core::InMemoryPreferences preferences_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> refuse_{false};
    test::ChannelCallRecorder startAtLogin_{messenger_, "launch_at_startup", harness_.mainThread};
    test::ChannelCallRecorder updater_{messenger_, "orvane/auto_updater", harness_.mainThread};
    std::shared_ptr<test::FakeSourceFolderRepository> folders_ =
        std::make_shared<test::FakeSourceFolderRepository>();
    test::FakeLogRepository log_;
    std::unique_ptr<SettingsPage> page_;
    std::unique_ptr<QSignalSpy> folderReads_;
};

TEST_F(SettingsPageTest, CardsComeInOrderWithTheirHeads) {
    makePage(640);
    const QStringList expected = {
        "sourceFolderCard", "launchAtStartupCard", "regenerateImagesCard", "migratePatientFoldersCard",
        "checkUpdatesCard", "logsToolsCard",       "securityCard"};
    ASSERT_EQ(page_->cards().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(page_->cards()[i]->objectName(), expected[i]);
        auto* head = page_->cards()[i]->findChild<SettingsCardHead*>();
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->icon()->size(), QSize(48, 48));
        EXPECT_FALSE(head->title().isEmpty());
    }
    EXPECT_EQ(card<LaunchAtStartupCard>()->findChild<SettingsCardHead*>()->description(),
              "Lancer automatiquement l'application au démarrage de Linux.");
}

// The body width decides the columns: 640 and 900 give one, 901 gives two.
TEST_F(SettingsPageTest, TwoColumnsOnlyAboveNineHundredPixels) {
    struct Case {
        int bodyWidth;
        int columns;
    };
    for (const Case& c : {Case{640, 1}, Case{900, 1}, Case{901, 2}, Case{1000, 2}}) {
        SCOPED_TRACE(c.bodyWidth);
        makePage(c.bodyWidth, 3000);
        QWidget* body = page_->scrollArea()->widget();
        ASSERT_EQ(page_->scrollArea()->viewport()->width(), c.bodyWidth);
        ASSERT_EQ(body->width(), c.bodyWidth);
        const int cardWidth = (c.bodyWidth - 32 - (c.columns - 1) * 16) / c.columns;
        EXPECT_EQ(CardFlowLayout::cardWidthFor(c.bodyWidth), cardWidth);
        const auto& cards = page_->cards();
        for (int i = 0; i < cards.size(); ++i) {
            const QRect g = cards[i]->geometry();
            EXPECT_EQ(g.width(), cardWidth) << i;
            EXPECT_EQ(g.left(), 16 + (i % c.columns) * (cardWidth + 16)) << i;
        }
        EXPECT_EQ(cards[0]->geometry().top(), 16);
        if (c.columns == 2) {
            EXPECT_EQ(cards[1]->geometry().top(), cards[0]->geometry().top());
            const int firstRowBottom = std::max(cards[0]->geometry().bottom(), cards[1]->geometry().bottom());
            EXPECT_EQ(cards[2]->geometry().top(), firstRowBottom + 1 + 16);
        } else {
            EXPECT_EQ(cards[1]->geometry().top(), cards[0]->geometry().bottom() + 1 + 16);
        }
        page_.reset();
    }
}

// The columns and card widths come from the body's whole width: the scroll bar floats in the right
// margin, so its showing up or going away changes neither (no flip-flop at the 900-px threshold).
TEST_F(SettingsPageTest, TheScrollBarTakesNoWidthFromTheCards) {
    struct Case {
        int width;
        int height;
        int columns;
        bool scrolls;
    };
    auto check = [this](const Case& c) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        QCoreApplication::processEvents();
        const int cardWidth = (c.width - 32 - (c.columns - 1) * 16) / c.columns;
        QScrollBar* bar = shownScrollBar(page_->scrollArea());
        EXPECT_EQ(bar != nullptr, c.scrolls);
        const auto& cards = page_->cards();
        for (int i = 0; i < cards.size(); ++i) {
            const QRect g(cards[i]->mapTo(page_.get(), QPoint(0, 0)), cards[i]->size());
            EXPECT_EQ(g.width(), cardWidth) << i;
            EXPECT_EQ(g.left(), 16 + (i % c.columns) * (cardWidth + 16)) << i;
            if (bar != nullptr) {
                EXPECT_LT(g.right(), bar->mapTo(page_.get(), QPoint(0, 0)).x()) << i;
            }
        }
        if (bar != nullptr) {
            EXPECT_EQ(bar->mapTo(page_.get(), QPoint(bar->width(), 0)).x(), c.width);
        }
    };
    for (const Case& c : {Case{640, 700, 1, true}, Case{900, 700, 1, true}, Case{901, 500, 2, true},
                          Case{1000, 500, 2, true}, Case{1000, 3000, 2, false}}) {
        makePage(c.width, c.height);
        check(c);
        page_.reset();
    }
    // The same page made taller and shorter, so that its bar comes and goes.
    makePage(901, 3000);
    check({901, 3000, 2, false});
    page_->resize(901, 450);
    check({901, 450, 2, true});
    page_->resize(901, 3000);
    check({901, 3000, 2, false});
}

// The scroll range ends 16 px below the lowest card at every width, also once a card has grown (the
// source folder's path box appears after the read); where everything fits there is nothing to scroll.
TEST_F(SettingsPageTest, ScrollingEndsSixteenPixelsBelowTheLastCard) {
    folders_->set("/srv/cabinet/Photos");
    for (int width : {640, 760, 900, 901, 1000, 1280}) {
        SCOPED_TRACE(width);
        makePage(width, 700);
        ASSERT_TRUE(waitUntil([&] { return card<SourceFolderCard>()->pathBox()->isVisible(); }));
        QCoreApplication::processEvents();
        QScrollArea* area = page_->scrollArea();
        QWidget* lowest =
            *std::max_element(page_->cards().begin(), page_->cards().end(), [](QWidget* a, QWidget* b) {
                return a->geometry().bottom() < b->geometry().bottom();
            });
        const int contentHeight = lowest->geometry().bottom() + 1 + 16;
        const int viewportHeight = area->viewport()->height();
        ASSERT_EQ(viewportHeight, 700 - 56);
        EXPECT_EQ(area->widget()->height(), std::max(viewportHeight, contentHeight));
        QScrollBar* range = area->verticalScrollBar();
        EXPECT_EQ(range->maximum(), std::max(0, contentHeight - viewportHeight));
        range->setValue(range->maximum());
        QCoreApplication::processEvents();
        const int lowestBottomOnScreen = lowest->mapTo(area->viewport(), QPoint(0, lowest->height())).y();
        // Scrolled to the end, 16 px of page background follow the lowest card, and no more.
        EXPECT_EQ(lowestBottomOnScreen + 16, std::min(viewportHeight, contentHeight));
        page_.reset();
    }
}

// Card heads side by side start on the same line: the first letters of their titles are drawn at the
// same height.
TEST_F(SettingsPageTest, HeadsInOneRowAreInLine) {
    for (int width : {1000, 1280}) {
        SCOPED_TRACE(width);
        makePage(width, 1200);
        waitForTheFirstReads();
        QWidget* body = page_->scrollArea()->widget();
        const QImage image = body->grab().toImage();
        const auto& cards = page_->cards();
        for (int i = 0; i + 1 < cards.size(); i += 2) {
            ASSERT_EQ(cards[i]->y(), cards[i + 1]->y());
            const int left = firstLetterInkTop(image, body, cards[i]->findChild<QLabel*>("cardTitle"));
            const int right = firstLetterInkTop(image, body, cards[i + 1]->findChild<QLabel*>("cardTitle"));
            EXPECT_GT(left, cards[i]->y()) << i;
            EXPECT_EQ(left, right) << cards[i]->objectName().toStdString();
        }
        page_.reset();
    }
}

// The log buttons and the regeneration buttons are equally high and share one line wherever their
// card has room for both, as at 1000 px for the log buttons.
TEST_F(SettingsPageTest, ButtonPairsAreEquallyHighAndShareALineWhereTheyFit) {
    struct Case {
        int width;
        bool regenerationOnOneLine;
    };
    for (const Case& c : {Case{640, true}, Case{1000, false}, Case{1280, true}}) {
        SCOPED_TRACE(c.width);
        makePage(c.width, 1200);
        auto* logs = card<LogsToolsCard>();
        auto* regeneration = card<RegenerateImagesCard>();
        for (QPushButton* button : {logs->openFolderButton(), logs->openLatestButton(),
                                    regeneration->thumbnailsButton(), regeneration->previewsButton()}) {
            EXPECT_EQ(button->height(), 40) << button->text().toStdString();
        }
        EXPECT_EQ(logs->openLatestButton()->y(), logs->openFolderButton()->y());
        if (c.regenerationOnOneLine) {
            EXPECT_EQ(regeneration->previewsButton()->y(), regeneration->thumbnailsButton()->y());
        } else {
            // No room for both in a half-width card with this font: the second goes below the first.
            EXPECT_GT(regeneration->thumbnailsButton()->width() + 8 + regeneration->previewsButton()->width(),
                      regeneration->width() - 32);
            EXPECT_GT(regeneration->previewsButton()->y(), regeneration->thumbnailsButton()->y());
        }
        page_.reset();
    }
}

// A wheel over the closed drop-down scrolls the page, by as much as over any other part of the card,
// and leaves the channel alone; a choice made with the keyboard still changes it.
TEST_F(SettingsPageTest, AWheelOverTheChannelFieldScrollsThePage) {
    makePage(640, 700);
    auto* updates = card<CheckUpdatesCard>();
    waitForTheFirstReads();
    QComboBox* field = updates->channelField();
    QScrollArea* area = page_->scrollArea();
    area->ensureWidgetVisible(field);
    QCoreApplication::processEvents();
    const int before = area->verticalScrollBar()->value();
    ASSERT_LT(before, area->verticalScrollBar()->maximum());

    // Over the card's head first: how far one turn scrolls the page.
    turnWheel(updates->findChild<QLabel*>("cardTitle"), -120);
    const int step = area->verticalScrollBar()->value() - before;
    ASSERT_GT(step, 0);
    ASSERT_LT(before + 2 * step, area->verticalScrollBar()->maximum());

    turnWheel(field, -120);
    // Time for a channel change the wheel must not make to reach the loop and come back.
    harness_.onLoop([] {});
    QTest::qWait(30);
    EXPECT_EQ(area->verticalScrollBar()->value(), before + 2 * step);
    EXPECT_EQ(field->currentText(), "Stable");
    EXPECT_EQ(updates->channel(), "stable");
    EXPECT_EQ(preferences_.getString(core::AutoUpdaterService::kChannelPreference), std::nullopt);

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return updates->channel() == "beta"; }));
    EXPECT_EQ(preferences_.getString(core::AutoUpdaterService::kChannelPreference), "beta");
}

// Opened, the channel's list shows both choices whole, whichever is chosen, in one column and in two:
// no row lies outside the list's visible area and no scroll arrow covers one.
TEST_F(SettingsPageTest, TheChannelListShowsBothChoicesWhole) {
    for (int width : {640, 1000}) {
        for (int chosen : {0, 1}) {
            SCOPED_TRACE(QString("%1 px wide, %2 chosen").arg(width).arg(chosen).toStdString());
            makePage(width, 360);
            QComboBox* field = card<CheckUpdatesCard>()->channelField();
            field->setCurrentIndex(chosen);
            page_->scrollArea()->ensureWidgetVisible(field);
            QCoreApplication::processEvents();
            field->showPopup();
            QAbstractItemView* list = field->view();
            ASSERT_EQ(field->count(), 2);
            // The list settles its geometry once shown.
            ASSERT_TRUE(waitUntil([&] {
                return list->isVisible() &&
                       list->viewport()->rect().contains(list->visualRect(list->model()->index(0, 0))) &&
                       list->viewport()->rect().contains(list->visualRect(list->model()->index(1, 0)));
            }));
            const QRect shown = list->viewport()->rect();
            for (int row = 0; row < field->count(); ++row) {
                const QRect item = list->visualRect(list->model()->index(row, 0));
                EXPECT_TRUE(shown.contains(item))
                    << row << ": item " << item.x() << "," << item.y() << " " << item.width() << "x"
                    << item.height() << " in a list " << shown.width() << "x" << shown.height();
                EXPECT_GE(item.height(), field->fontMetrics().height());
            }
            for (QWidget* part : list->window()->findChildren<QWidget*>()) {
                if (QByteArray(part->metaObject()->className()) == "QComboBoxPrivateScroller") {
                    EXPECT_FALSE(part->isVisible());
                }
            }
            field->hidePopup();
            page_.reset();
        }
    }
}

// Every control of the page draws a ring along its own shape while it has the keyboard focus, and no
// square frame around it.
TEST_F(SettingsPageTest, ControlsShowTheKeyboardFocusAlongTheirShape) {
    folders_->set("/photos/cabinet");
    makePage(1000, 900);
    auto* source = card<SourceFolderCard>();
    auto* startAtLogin = card<LaunchAtStartupCard>();
    auto* security = card<SecurityCard>();
    auto* logs = card<LogsToolsCard>();
    ASSERT_TRUE(waitUntil([&] {
        return source->copyButton()->isVisible() && startAtLogin->toggle()->isEnabled() &&
               security->toggle()->isEnabled();
    }));
    const std::vector<QWidget*> controls = {
        page_->appBar()->backButton(), source->copyButton(),     source->clearButton(),
        source->selectButton(),        startAtLogin->toggle(),   security->toggle(),
        logs->openFolderButton(),      logs->openLatestButton(),
    };
    for (QWidget* control : controls) {
        page_->scrollArea()->ensureWidgetVisible(control);
        QCoreApplication::processEvents();
        test::expectFocusRing(control, control->height() / 2.0);
    }
}

TEST_F(SettingsPageTest, ChoosingAFolderStoresItAndNamesIt) {
    makePage(640);
    auto* folderCard = card<SourceFolderCard>();
    waitForTheFirstReads();
    EXPECT_FALSE(folderCard->pathBox()->isVisible());
    EXPECT_EQ(folderCard->selectButton()->text(), "Sélectionner un dossier");
    EXPECT_TRUE(folderCard->selectButton()->isEnabled());

    // A picker stubbed in a new card of the same page's context.
    auto picked = std::make_shared<QString>();
    SourceFolderCard stubbed(
        harness_.context(status_.provider()), [picked](QWidget*) { return *picked; },
        page_->scrollArea()->widget());
    stubbed.show();
    QSignalSpy changed(&stubbed, &SourceFolderCard::pathChanged);
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));

    // Cancelled: nothing changes, no notice (time for a change that must not come, on both sides of
    // the loop).
    stubbed.selectButton()->click();
    QTest::qWait(50);
    harness_.onLoop([] {});
    QTest::qWait(50);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(folders_->path(), std::nullopt);

    *picked = "/srv/cabinet/Photos";
    stubbed.selectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(folders_->path(), "/srv/cabinet/Photos");
    EXPECT_EQ(notice(), "Dossier source défini : Photos");
    EXPECT_EQ(ui::SnackBar::current(page_.get())->kind(), ui::SnackBar::Kind::success);
    EXPECT_EQ(ui::SnackBar::current(page_.get())->duration(), std::chrono::seconds(4));
    EXPECT_TRUE(stubbed.pathBox()->isVisible());
    EXPECT_EQ(stubbed.pathText()->text(), "/srv/cabinet/Photos");
    EXPECT_EQ(stubbed.selectButton()->text(), "Changer de dossier");

    stubbed.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/srv/cabinet/Photos");
    EXPECT_EQ(notice(), "Chemin copié dans le presse-papier");
    EXPECT_EQ(stubbed.copyButton()->toolTip(), "Copier le chemin");
    EXPECT_EQ(stubbed.clearButton()->toolTip(), "Supprimer");
}

TEST_F(SettingsPageTest, ARefusedFolderIsLoggedAndChangesNothing) {
    folders_->set("/srv/old");
    makePage(640);
    SourceFolderCard stubbed(
        harness_.context(status_.provider()), [](QWidget*) { return QString("/srv/new"); },
        page_->scrollArea()->widget());
    stubbed.show();
    QSignalSpy changed(&stubbed, &SourceFolderCard::pathChanged);
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));
    folders_->failWritesWith(
        std::make_exception_ptr(core::GeneralError("Accès macOS refusé pour le dossier source sélectionné")));
    stubbed.selectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !harness_.unhandledErrors().empty(); }));
    EXPECT_EQ(harness_.unhandledErrors().front(),
              "Exception: Accès macOS refusé pour le dossier source sélectionné");
    QTest::qWait(30); // time for a change of the shown folder or a notice, which must not come
    EXPECT_EQ(stubbed.sourceFolderPath(), "/srv/old");
    EXPECT_EQ(notice(), "");
}

TEST_F(SettingsPageTest, ClearingAsksFirstAndKeepsTheFolderUnlessConfirmed) {
    folders_->set("/srv/cabinet/Photos");
    makePage(640);
    auto* folderCard = card<SourceFolderCard>();
    ASSERT_TRUE(waitUntil([&] { return folderCard->pathBox()->isVisible(); }));

    for (DialogAnswer how : kEveryDialogAnswer) {
        folderCard->clearButton()->click();
        ui::AppDialog* asked = dialog();
        ASSERT_NE(asked, nullptr);
        answerConfirmation(*asked,
                           {"Supprimer le dossier source",
                            "Êtes-vous sûr de vouloir supprimer le dossier source sélectionné ?", "Annuler",
                            "Supprimer"},
                           how);
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
        // Time for a clearing that only a confirmation may make.
        harness_.onLoop([] {});
        QTest::qWait(30);
        if (how != DialogAnswer::confirm) {
            EXPECT_EQ(folders_->path(), "/srv/cabinet/Photos");
            EXPECT_TRUE(folderCard->pathBox()->isVisible());
        }
    }
    ASSERT_TRUE(waitUntil([&] { return !folderCard->pathBox()->isVisible(); }));
    EXPECT_EQ(folders_->path(), std::nullopt);
    EXPECT_EQ(folderCard->selectButton()->text(), "Sélectionner un dossier");
    EXPECT_EQ(notice(), "Dossier source supprimé");
    EXPECT_EQ(ui::SnackBar::current(page_.get())->kind(), ui::SnackBar::Kind::normal);
}

TEST_F(SettingsPageTest, StartAtLoginSwitchesAndAFailurePutsTheSwitchBack) {
    enabled_ = true;
    makePage(640);
    auto* startCard = card<LaunchAtStartupCard>();
    ui::ToggleSwitch* toggle = startCard->toggle();
    EXPECT_FALSE(toggle->isEnabled()); // loading
    ASSERT_TRUE(waitUntil([&] { return !startCard->isLoading(); }));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());

    toggle->click();
    // The old state stays shown, disabled, until the host answers.
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !startCard->isLoading(); }));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(enabled_);
    EXPECT_EQ(notice(), "L'application ne se lancera plus au démarrage de votre ordinateur.");

    refuse_ = true;
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return !startCard->isLoading(); }));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    ui::SnackBar* bar = ui::SnackBar::current(page_.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->kind(), ui::SnackBar::Kind::error);
    EXPECT_TRUE(bar->text().startsWith("Erreur : "));
    EXPECT_TRUE(bar->text().contains("refused by the desktop")) << bar->text().toStdString();
    EXPECT_TRUE(bar->findChild<QLabel*>()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(SettingsPageTest, ChannelShowsStableUntilTheStoredBetaIsRead) {
    preferences_.setString(core::AutoUpdaterService::kChannelPreference, "beta");
    // The app loop is held, so the read cannot complete yet.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::post(harness_.loop.asioExecutor(), [released] { released.wait(); });
    makePage(640);
    auto* updates = card<CheckUpdatesCard>();
    QTest::qWait(50); // time for the read, which the held loop must keep from completing
    EXPECT_EQ(updates->channelField()->currentText(), "Stable");
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return updates->channelField()->currentText() == "Beta"; }));

    // Choosing "Stable" stores it and points the updater at its feed.
    preferences_.setString(core::AutoUpdaterService::kFeedBaseUrlPreference, "https://example.test");
    preferences_.setString(core::AutoUpdaterService::kFeedBucketPreference, "bucket");
    updates->channelField()->setCurrentIndex(0);
    Q_EMIT updates->channelField()->activated(0);
    ASSERT_TRUE(waitUntil([&] { return updates->channel() == "stable"; }));
    EXPECT_EQ(preferences_.getString(core::AutoUpdaterService::kChannelPreference), "stable");
    ASSERT_FALSE(updater_.calls().empty());
    EXPECT_EQ(updater_.calls().back().method, "setFeedURL");

    updates->checkButton()->click();
    ASSERT_TRUE(waitUntil([&] { return updater_.calls().back().method == "checkForUpdates"; }));
    core::ValueMap expected;
    expected["inBackground"] = core::Value(false);
    EXPECT_EQ(updater_.calls().back().arguments, core::Value(expected));
}

TEST_F(SettingsPageTest, OpeningTheLatestLogWithoutOneSaysSo) {
    makePage(640);
    auto* logs = card<LogsToolsCard>();
    EXPECT_EQ(logs->openFolderButton()->text(), "Ouvrir dossier logs");
    EXPECT_EQ(logs->openLatestButton()->text(), "Ouvrir dernier log");
    EXPECT_EQ(logs->openLatestButton()->property("role").toString(), "outlined");
    EXPECT_EQ(logs->openLatestButton()->geometry().left() - logs->openFolderButton()->geometry().right() - 1,
              8);
    logs->openLatestButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), "Exception: Le dernier fichier de log n'existe pas.");
    EXPECT_EQ(ui::SnackBar::current(page_.get())->kind(), ui::SnackBar::Kind::error);
}

} // namespace
} // namespace orvane::settings
