// The source folder card's confirmation, used with the keyboard and the mouse: the dialog drawn in
// the window holds both until it closes, and the focus comes back where it was.
#include "features/settings/presentation/source_folder_card.h"

#include "app/presentation/widgets/app_dialog.h"
#include "core/di/service_registry.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "ui_support/card_column_page.h"
#include "ui_support/modal_dialog_probe.h"
#include "ui_support/ui_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvane::settings {
namespace {

using test::waitUntil;

class SourceFolderCardTest : public ::testing::Test {
protected:
    SourceFolderCardTest() {
        harness_.onLoop([this] { harness_.registry->registerSingleton<ISourceFolderRepository>(folders_); });
        card_ = new SourceFolderCard(harness_.context(status_.provider()), {});
        page_ = std::make_unique<test::CardColumnPage>(card_);
        EXPECT_TRUE(waitUntil([&] { return card_->pathBox()->isVisible(); }));
        page_->scrollToCard();
        QGuiApplication::clipboard()->setText("left alone");
    }
    ui::AppDialog* dialog() const { return page_->findChild<ui::AppDialog*>(); }
    QWidget* focused() const { return QApplication::focusWidget(); }
    bool focusInDialog() const {
        return dialog() != nullptr && (focused() == dialog() || dialog()->isAncestorOf(focused()));
    }
    // "Supprimer" reached with the keyboard, as a person tabbing through the card does.
    void openFromTheKeyboard() {
        card_->clearButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(card_->clearButton(), Qt::Key_Space);
        ASSERT_NE(dialog(), nullptr);
        ASSERT_EQ(dialog()->title(), "Supprimer le dossier source");
    }
    void press(Qt::Key key) { QTest::keyClick(focused(), key); }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    std::shared_ptr<test::FakeSourceFolderRepository> folders_ =
        std::make_shared<test::FakeSourceFolderRepository>("/srv/cabinet/Photos");
    SourceFolderCard* card_ = nullptr;
    std::unique_ptr<test::CardColumnPage> page_;
};

TEST_F(SourceFolderCardTest, TabAndTheArrowsGoRoundTheDialogOnly) {
    openFromTheKeyboard();
    QSet<QString> visited;
    for (Qt::Key key :
         {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab,
          Qt::Key_Backtab, Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
        press(key);
        ASSERT_TRUE(focusInDialog()) << "after key " << key << " the focus is on "
                                     << focused()->objectName().toStdString();
        visited << focused()->objectName();
    }
    EXPECT_EQ(visited, QSet<QString>({"dismissButton", "confirmButton"}));
}

// Space on the dialog's button answers the dialog, and nothing behind it runs: no copy, no second dialog.
TEST_F(SourceFolderCardTest, SpaceAnswersTheDialogAndTheFocusComesBack) {
    const int scrolled = page_->scrollValue();
    openFromTheKeyboard();
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Tab);
    }
    ASSERT_EQ(focused()->objectName(), "dismissButton");
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "left alone");
    EXPECT_EQ(card_->sourceFolderPath(), "/srv/cabinet/Photos");
    EXPECT_EQ(focused(), card_->clearButton());
    EXPECT_EQ(page_->scrollValue(), scrolled);
}

TEST_F(SourceFolderCardTest, EscapeClosesTheDialogAfterAnyTab) {
    openFromTheKeyboard();
    for (int i = 0; i < 4; ++i) {
        press(Qt::Key_Tab);
    }
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    harness_.onLoop([] {});
    QTest::qWait(20);
    EXPECT_EQ(card_->sourceFolderPath(), "/srv/cabinet/Photos");
    EXPECT_EQ(focused(), card_->clearButton());
}

// A click where the copy button lies behind the layer reaches the layer, which closes the dialog.
TEST_F(SourceFolderCardTest, AClickOnAControlBehindTheLayerOnlyClosesTheDialog) {
    openFromTheKeyboard();
    QWindow* window = page_->windowHandle();
    const QPoint copy = card_->copyButton()->mapTo(page_.get(), card_->copyButton()->rect().center());
    ASSERT_FALSE(dialog()->panel()->geometry().contains(copy));
    QTest::mouseClick(window, Qt::LeftButton, {}, copy);
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    QTest::qWait(20);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "left alone");
    EXPECT_EQ(card_->sourceFolderPath(), "/srv/cabinet/Photos");
}

// Confirmed: the path and its buttons go; the focus stays in the card, on "Sélectionner un dossier".
TEST_F(SourceFolderCardTest, ClearingKeepsTheFocusInTheCardAndThePageStill) {
    const int scrolled = page_->scrollValue();
    openFromTheKeyboard();
    press(Qt::Key_Backtab);
    ASSERT_EQ(focused()->objectName(), "confirmButton");
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !card_->pathBox()->isVisible(); }));
    QTest::qWait(20);
    EXPECT_EQ(card_->sourceFolderPath(), std::nullopt);
    EXPECT_EQ(focused(), card_->selectButton());
    EXPECT_EQ(page_->scrollValue(), scrolled);
}

TEST_F(SourceFolderCardTest, TheFolderPickerHasAFrenchTitleAndCancellingChangesNothing) {
    QString title;
    QString chosen = "not asked";
    ASSERT_TRUE(test::inspectModalDialog([&] { chosen = SourceFolderCard::systemFolderPicker()(card_); },
                                         [&](QDialog& picker) { title = picker.windowTitle(); }));
    EXPECT_EQ(title, "Sélectionner le dossier source");
    EXPECT_TRUE(chosen.isEmpty());
}

} // namespace
} // namespace orvane::settings
