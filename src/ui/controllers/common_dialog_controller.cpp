/*
 * Builds the shared in-window dialogs on top of AppDialog and reports how they ended through a
 * callback. makeConfirmationDialog adds a dismissive button and a confirming button, and each one
 * records its answer in a shared slot before it dismisses the dialog. The dialog's finished signal
 * then passes that slot to onAnswer, so a close by Escape or by a click outside arrives as an
 * empty optional. showConfirmationDialog opens what makeConfirmationDialog builds, and
 * showInfoDialog builds and opens a one-button notice. Neither callback runs once the view it was
 * anchored to has been destroyed.
 */
#include "ui/controllers/common_dialog_controller.h"

#include "ui/widgets/app_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace orvane::core {

namespace {

// Appends a word-wrapped label to the dialog's content area; the "role" property lets the style
// sheet draw it as secondary text.
QLabel* addMessage(ui::AppDialog* dialog, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName("dialogMessage");
    label->setWordWrap(true);
    label->setProperty("role", "secondaryText");
    dialog->contentLayout()->addWidget(label);
    return label;
}

} // namespace

ui::AppDialog* CommonDialogController::showConfirmationDialog(
    QWidget* view, const QString& title, const QString& message, const QString& confirmActionText,
    std::function<void(std::optional<bool>)> onAnswer, const QString& dismissiveActionText) {
    auto* dialog = makeConfirmationDialog(view, title, message, confirmActionText, std::move(onAnswer),
                                          dismissiveActionText);
    dialog->open();
    return dialog;
}

ui::AppDialog* CommonDialogController::makeConfirmationDialog(
    QWidget* view, const QString& title, const QString& message, const QString& confirmActionText,
    std::function<void(std::optional<bool>)> onAnswer, const QString& dismissiveActionText) {
    auto* dialog = new ui::AppDialog(view, title);
    addMessage(dialog, message);
    // Shared by both button handlers and the finished handler, and left empty unless a button sets
    // it.
    auto answer = std::make_shared<std::optional<bool>>();
    // The buttons note their answer before closing, so that `finished` knows which one it was.
    auto addAnswer = [dialog, answer](const QString& text, bool value) {
        QPushButton* button = dialog->addAction(text);
        // addAction connects clicked straight to dismiss. That link is cut here so the answer is
        // stored before dismiss emits finished, otherwise finished would still see an empty slot.
        QObject::disconnect(button, &QPushButton::clicked, dialog, &ui::AppDialog::dismiss);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, answer, value] {
            *answer = value;
            dialog->dismiss();
        });
        return button;
    };
    // Added first, so in the right-aligned action row the dismissive button sits to the left of
    // the confirming one.
    addAnswer(dismissiveActionText, false)->setObjectName("dismissButton");
    addAnswer(confirmActionText, true)->setObjectName("confirmButton");
    // The QPointer becomes null when view is destroyed, so a dialog that outlives its view skips
    // the callback.
    QPointer<QWidget> watched(view);
    QObject::connect(dialog, &ui::AppDialog::finished, dialog,
                     [watched, answer, onAnswer = std::move(onAnswer)] {
                         if (watched && onAnswer) {
                             onAnswer(*answer);
                         }
                     });
    return dialog;
}

ui::AppDialog* CommonDialogController::showInfoDialog(QWidget* view, std::function<void()> onClosed) {
    auto* dialog = new ui::AppDialog(view, "Aucune image trouvée");
    addMessage(dialog, "Aucune image trouvée à régénérer dans le dossier source.");
    dialog->addAction("OK")->setObjectName("okButton");
    QPointer<QWidget> watched(view);
    QObject::connect(dialog, &ui::AppDialog::finished, dialog, [watched, onClosed = std::move(onClosed)] {
        if (watched && onClosed) {
            onClosed();
        }
    });
    dialog->open();
    return dialog;
}

} // namespace orvane::core
