#pragma once
// CommonDialogController: the two dialogs shared by the settings cards, a confirmation (yes / no) and
// the "no image found" information. Both are drawn inside the window and answer through a callback,
// so that nothing blocks the window while they are open.
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace orvane::ui {
class AppDialog;
}

namespace orvane::core {

class CommonDialogController {
public:
    // `onAnswer` gets true for the confirming button, false for the dismissing one and nothing when
    // the dialog is closed by a click outside it (or Escape). It is not called if `view` is gone by
    // then. Returns the dialog, which removes itself once closed.
    static ui::AppDialog* showConfirmationDialog(QWidget* view, const QString& title, const QString& message,
                                                 const QString& confirmActionText,
                                                 std::function<void(std::optional<bool>)> onAnswer,
                                                 const QString& dismissiveActionText = "Annuler");
    // The same dialog, not shown yet: the caller may add to its content (a check box), then open() it.
    static ui::AppDialog* makeConfirmationDialog(QWidget* view, const QString& title, const QString& message,
                                                 const QString& confirmActionText,
                                                 std::function<void(std::optional<bool>)> onAnswer,
                                                 const QString& dismissiveActionText = "Annuler");
    // "Aucune image trouvée"; `onClosed` runs once it is closed, by its button or otherwise.
    static ui::AppDialog* showInfoDialog(QWidget* view, std::function<void()> onClosed);
};

} // namespace orvane::core
