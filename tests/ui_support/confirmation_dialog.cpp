/*
 * Checks a confirmation dialog's title, message and button texts, with the widgets found by object
 * name, and that the dismissing button lies left of the confirming one, then answers the dialog.
 */
#include "ui_support/confirmation_dialog.h"

#include "ui/widgets/app_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane::test {

void answerConfirmation(ui::AppDialog& dialog, const ConfirmationTexts& expected, DialogAnswer how) {
    EXPECT_EQ(dialog.title(), expected.title);
    auto* message = dialog.findChild<QLabel*>("dialogMessage");
    auto* dismiss = dialog.findChild<QPushButton*>("dismissButton");
    auto* confirm = dialog.findChild<QPushButton*>("confirmButton");
    // A failed ASSERT returns from this function at once, so a missing widget is never used and
    // the dialog is then left unanswered.
    ASSERT_NE(message, nullptr);
    ASSERT_NE(dismiss, nullptr);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(message->text(), expected.message);
    EXPECT_EQ(dismiss->text(), expected.dismiss);
    EXPECT_EQ(confirm->text(), expected.confirm);
    EXPECT_LT(dismiss->geometry().left(), confirm->geometry().left());
    switch (how) {
    case DialogAnswer::outside:
        // The click goes to the dialog widget at (2, 2), near its top left corner and away from
        // its buttons.
        QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(2, 2));
        break;
    case DialogAnswer::dismiss:
        dismiss->click();
        break;
    case DialogAnswer::confirm:
        confirm->click();
        break;
    }
}

} // namespace orvane::test
