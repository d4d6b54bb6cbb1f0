/*
 * Offers two buttons that run the log use cases on the app loop: one opens the log folder, the
 * other the latest log file. Both coroutines capture only the registry; on success there is
 * nothing to update on the card, so the done callbacks are empty.
 */
#include "features/settings/presentation/logs_tools_card.h"

#include "core/di/service_registry.h"
#include "core/errors/errors.h"
#include "features/log/domain/usecases/open_latest_log_file_use_case.h"
#include "features/log/domain/usecases/open_logs_folder_use_case.h"
#include "features/settings/presentation/widgets/button_wrap_layout.h"
#include "features/settings/presentation/widgets/card_button.h"
#include "features/settings/presentation/widgets/settings_card_head.h"
#include "ui/app_theme_data.h"
#include "ui/async/app_loop_task.h"
#include "ui/widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace orvane::settings {

using ui::AppIcons;
using ui::AppThemeData;

LogsToolsCard::LogsToolsCard(const ui::UiContext& context, QWidget* parent)
    : ui::Card(parent), context_(context),
      openFolder_(CardButton::make(AppIcons::Kind::folderOpen, "Ouvrir dossier logs", "raised",
                                   AppThemeData::primary(), this)),
      openLatest_(CardButton::make(AppIcons::Kind::description, "Ouvrir dernier log", "outlined",
                                   AppThemeData::primary(), this)) {
    setObjectName("logsToolsCard");
    openFolder_->setObjectName("openLogsFolderButton");
    openLatest_->setObjectName("openLatestLogButton");
    // Both buttons sit in one ButtonWrapLayout, which the card's column takes below the head.
    auto* buttons = new ButtonWrapLayout;
    buttons->addWidget(openFolder_);
    buttons->addWidget(openLatest_);

    auto* column = SettingsCardHead::layOut(this, AppIcons::Kind::bugReport, "Logs",
                                            "Ouvrir le dossier des logs ou le dernier fichier de log.");
    column->addLayout(buttons);

    connect(openFolder_, &QPushButton::clicked, this, [this] {
        // Failures reach the app loop's error handler.
        ui::runOnAppLoop(
            context_.appLoop, this,
            [registry = context_.registry]() -> boost::asio::awaitable<void> {
                co_await registry->get<log::OpenLogsFolderUseCase>().execute();
            },
            [] {});
    });
    // Unlike the folder button, a failure here is shown to the person on the card itself.
    connect(openLatest_, &QPushButton::clicked, this, [this] {
        ui::runOnAppLoop(
            context_.appLoop, this,
            [registry = context_.registry]() -> boost::asio::awaitable<void> {
                co_await registry->get<log::OpenLatestLogFileUseCase>().execute();
            },
            [] {},
            [this](std::exception_ptr error) {
                // describeError turns the failure into the notice's text; the error notice stays
                // four seconds.
                ui::SnackBar::showNotice(this, QString::fromStdString(core::describeError(error)),
                                         ui::SnackBar::Kind::error, std::chrono::seconds(4));
            });
    });
}

} // namespace orvane::settings
