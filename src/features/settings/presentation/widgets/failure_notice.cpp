/*
 * Shows a failed change on the card as an error notice that reads "Erreur : " and the error's
 * description, with text that can be selected and copied.
 */
#include "features/settings/presentation/widgets/failure_notice.h"

#include "core/errors/errors.h"
#include "ui/widgets/snack_bar.h"

namespace orvane::settings {

void showFailureNotice(QWidget* card, const std::exception_ptr& error, std::chrono::milliseconds duration) {
    ui::SnackBar* notice =
        ui::SnackBar::showNotice(card, "Erreur : " + QString::fromStdString(core::describeError(error)),
                                 ui::SnackBar::Kind::error, duration);
    notice->setTextSelectable(true);
}

} // namespace orvane::settings
