#pragma once
// answerConfirmation: checks what a confirmation dialog (ui::AppDialog) asks, then ends it one of the
// three ways a user can: a click outside it, its dismissing button or its confirming button.
#include <QString>

namespace orvane::ui {
class AppDialog;
}

namespace orvane::test {

enum class DialogAnswer { outside, dismiss, confirm };
inline constexpr DialogAnswer kEveryDialogAnswer[] = {DialogAnswer::outside, DialogAnswer::dismiss,
                                                      DialogAnswer::confirm};

struct ConfirmationTexts {
    QString title;
    QString message;
    QString dismiss;
    QString confirm;
};

// Fails the calling test when the dialog's texts differ from `expected` or its dismissing button does
// not come first; then answers it `how`.
void answerConfirmation(ui::AppDialog& dialog, const ConfirmationTexts& expected, DialogAnswer how);

} // namespace orvane::test
