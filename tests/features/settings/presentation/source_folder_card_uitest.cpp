// The source folder card's confirmation, used with the keyboard and the mouse: the dialog drawn in
// the window holds both until it closes, and the focus comes back where it was.
#include "features/settings/presentation/source_folder_card.h"

#include "core/di/service_registry.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "ui/widgets/app_dialog.h"
#include "ui_support/card_column_page.h"
#include "ui_support/modal_dialog_probe.h"
#include "ui_support/ui_test_support.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <utime.h>

namespace orvane::settings {
namespace {

using test::waitUntil;

// Fixture shared by every test here: it builds the card on a scrolling test page backed by a fake
// repository, and its helpers reach the dialog, the focused widget and the keys sent to it.
class SourceFolderCardTest : public ::testing::Test {
protected:
    SourceFolderCardTest() {
        // The repository is registered on the loop before the card is built, so the card can find
        // it through the harness context when it is made.
        harness_.onLoop([this] { harness_.registry->registerSingleton<ISourceFolderRepository>(folders_); });
        card_ = new SourceFolderCard(harness_.context(status_.provider()), {});
        page_ = std::make_unique<test::CardColumnPage>(card_);
        // The path box shows only once the card has loaded the fake's folder, so the tests start
        // from a card that already shows a path.
        EXPECT_TRUE(waitUntil([&] { return card_->pathBox()->isVisible(); }));
        page_->scrollToCard();
        // A known clipboard text lets later tests prove that no click or key behind the dialog
        // copied the path.
        QGuiApplication::clipboard()->setText("left alone");
    }
    ui::AppDialog* dialog() const { return page_->findChild<ui::AppDialog*>(); }
    QWidget* focused() const { return QApplication::focusWidget(); }
    // False when no dialog is open; otherwise true when the focus is on the dialog itself or on
    // any widget inside it.
    bool focusInDialog() const {
        return dialog() != nullptr && (focused() == dialog() || dialog()->isAncestorOf(focused()));
    }
    // "Supprimer" reached with the keyboard, as a person tabbing through the card does.
    void openFromTheKeyboard() {
        // Giving the clear button focus first makes it the widget the dialog must hand the focus
        // back to when it closes.
        card_->clearButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(card_->clearButton(), Qt::Key_Space);
        ASSERT_NE(dialog(), nullptr);
        ASSERT_EQ(dialog()->title(), "Supprimer le dossier source");
    }
    // Keys go to whichever widget holds the focus at that moment, so each press follows the focus
    // as a real keyboard would.
    void press(Qt::Key key) { QTest::keyClick(focused(), key); }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    // The fake starts with this folder, the path each test expects to survive a dismissal.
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
        // Naming the focused widget in the message shows where the focus escaped to.
        ASSERT_TRUE(focusInDialog()) << "after key " << key << " the focus is on "
                                     << focused()->objectName().toStdString();
        visited << focused()->objectName();
    }
    // A set ignores order and repeats, so equality proves that both buttons were reached and that
    // nothing else ever took the focus.
    EXPECT_EQ(visited, QSet<QString>({"dismissButton", "confirmButton"}));
}

// Space on the dialog's button answers the dialog, and nothing behind it runs: no copy, no second dialog.
TEST_F(SourceFolderCardTest, SpaceAnswersTheDialogAndTheFocusComesBack) {
    // Read before opening, so the last check shows that handing the focus back did not scroll the
    // page.
    const int scrolled = page_->scrollValue();
    openFromTheKeyboard();
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Tab);
    }
    // Confirms where three Tabs from the opening focus land before Space is pressed.
    ASSERT_EQ(focused()->objectName(), "dismissButton");
    press(Qt::Key_Space);
    // The dialog may close after the key event returns, so the test waits rather than checking at
    // once.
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
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr && focused() == card_->clearButton(); }));
    // One more pass on the loop lets any queued work run, so the checks below see what stays after
    // the close.
    harness_.onLoop([] {});
    EXPECT_EQ(card_->sourceFolderPath(), "/srv/cabinet/Photos");
    EXPECT_EQ(focused(), card_->clearButton());
}

// A click where the copy button lies behind the layer reaches the layer, which closes the dialog.
TEST_F(SourceFolderCardTest, AClickOnAControlBehindTheLayerOnlyClosesTheDialog) {
    openFromTheKeyboard();
    QWindow* window = page_->windowHandle();
    // The copy button's centre in page coordinates is where a person would click; the next line
    // makes sure the dialog's panel does not cover it.
    const QPoint copy = card_->copyButton()->mapTo(page_.get(), card_->copyButton()->rect().center());
    ASSERT_FALSE(dialog()->panel()->geometry().contains(copy));
    // Clicking the window, not the button, sends the press through normal hit-testing, so whatever
    // lies on top receives it.
    QTest::mouseClick(window, Qt::LeftButton, {}, copy);
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    QTest::qWait(20); // time for a copy the click must not make
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "left alone");
    EXPECT_EQ(card_->sourceFolderPath(), "/srv/cabinet/Photos");
}

// Confirmed: the path and its buttons go; the focus stays in the card, on "Sélectionner un dossier".
TEST_F(SourceFolderCardTest, ClearingKeepsTheFocusInTheCardAndThePageStill) {
    const int scrolled = page_->scrollValue();
    openFromTheKeyboard();
    // From the opening focus, one Backtab is expected to reach the confirm button, as the next
    // assertion checks.
    press(Qt::Key_Backtab);
    ASSERT_EQ(focused()->objectName(), "confirmButton");
    press(Qt::Key_Space);
    ASSERT_TRUE(
        waitUntil([&] { return !card_->pathBox()->isVisible() && focused() == card_->selectButton(); }));
    EXPECT_EQ(card_->sourceFolderPath(), std::nullopt);
    EXPECT_EQ(focused(), card_->selectButton());
    EXPECT_EQ(page_->scrollValue(), scrolled);
}

// The picker keeps its own title (the card gives none) and writes a folder's type and date in French
// whatever the system's language; cancelling it chooses nothing.
TEST_F(SourceFolderCardTest, TheFolderPickerSpeaksFrenchWithItsOwnTitleAndCancellingChangesNothing) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString folder = parent.filePath("Photos");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QDateTime modified(QDate(2026, 3, 5), QTime(14, 7));
    // Both the access time and the modification time are set to the fixed moment, so the date
    // column has a known value.
    const struct utimbuf times { modified.toSecsSinceEpoch(), modified.toSecsSinceEpoch() };
    ASSERT_EQ(::utime(QFile::encodeName(folder).constData(), &times), 0);

    QString title;
    QString type;
    QString date;
    // A non-empty start value lets the last check prove that the picker returned an empty string.
    QString chosen = "not asked";
    // The first lambda runs the picker; the second is handed the open dialog and reads it.
    ASSERT_TRUE(test::inspectModalDialog([&] { chosen = SourceFolderCard::systemFolderPicker()(card_); },
                                         [&](QDialog& dialog) {
                                             title = dialog.windowTitle();
                                             auto& picker = static_cast<QFileDialog&>(dialog);
                                             // Showing the parent puts the new folder among the
                                             // rows of the list.
                                             picker.setDirectory(parent.path());
                                             // The model behind the list the person sees.
                                             auto* files = picker.findChild<QFileSystemModel*>();
                                             auto* list = picker.findChild<QTreeView*>("treeView");
                                             ASSERT_NE(files, nullptr);
                                             ASSERT_NE(list, nullptr);
                                             // The tree view may show a proxy over the file system
                                             // model, so cell maps the source index through it
                                             // when one is present.
                                             QAbstractItemModel* shown = list->model();
                                             auto cell = [&](int column) {
                                                 QModelIndex at = files->index(folder, column);
                                                 if (auto* proxy =
                                                         qobject_cast<QAbstractProxyModel*>(shown)) {
                                                     at = proxy->mapFromSource(at);
                                                 }
                                                 return shown->data(at).toString();
                                             };
                                             // QFileSystemModel fills its columns in the
                                             // background, so the test waits until the date column
                                             // (3) has text before reading the type (2) and the
                                             // date.
                                             ASSERT_TRUE(waitUntil([&] { return !cell(3).isEmpty(); }));
                                             type = cell(2);
                                             date = cell(3);
                                         }));
    // The expected title is Qt's own text run through the loaded translator, so it matches
    // whatever translation is installed.
    EXPECT_EQ(title, QCoreApplication::translate("QFileDialog", "Find Directory"));
    EXPECT_EQ(type, "Dossier");
    EXPECT_EQ(date, "05/03/2026 14:07");
    EXPECT_TRUE(chosen.isEmpty());
}

} // namespace
} // namespace orvane::settings
