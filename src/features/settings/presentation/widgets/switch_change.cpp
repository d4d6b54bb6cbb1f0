/*
 * Runs a switch's change on the app loop and then reports the outcome on the card. On success,
 * `settle` gets the value asked for and a success notice shows. On failure, `settle` gets the
 * opposite value and the failure notice shows.
 */
#include "features/settings/presentation/widgets/switch_change.h"

#include "features/settings/presentation/widgets/failure_notice.h"
#include "ui/async/app_loop_task.h"
#include "ui/widgets/snack_bar.h"

namespace orvane::settings {

void runSwitchChange(const boost::asio::any_io_executor& appLoop, QWidget* card, bool value,
                     std::function<boost::asio::awaitable<void>()> change, std::function<void(bool)> settle,
                     const QString& onNotice, const QString& offNotice, std::chrono::milliseconds duration) {
    ui::runOnAppLoop(
        appLoop, card, std::move(change),
        [card, value, settle, notice = value ? onNotice : offNotice, duration] {
            settle(value);
            ui::SnackBar::showNotice(card, notice, ui::SnackBar::Kind::success, duration);
        },
        [card, value, settle, duration](std::exception_ptr error) {
            settle(!value);
            showFailureNotice(card, error, duration);
        });
}

} // namespace orvane::settings
