/*
 * Runs the patient folder rename for every user folder under the source folder, after a
 * confirmation. migrate() sets isMigrating_, which refresh() turns into a disabled button with a
 * spinner over a blank icon, then walks the user ids on the app loop, asking the patient
 * repository to migrate each and summing the renamed counts. The result comes back as an optional
 * count: nothing when no user was found, which goes to the error box, else a success notice. A
 * failure outside the per-user loop also ends in the error box.
 */
#include "features/settings/presentation/migrate_patient_folders_card.h"

#include "core/di/service_registry.h"
#include "core/errors/errors.h"
#include "core/storage/storage_layout.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"
#include "features/settings/presentation/widgets/card_button.h"
#include "features/settings/presentation/widgets/card_error_box.h"
#include "features/settings/presentation/widgets/settings_card_head.h"
#include "ui/app_theme_data.h"
#include "ui/async/app_loop_task.h"
#include "ui/controllers/common_dialog_controller.h"
#include "ui/focus/focus_handover.h"
#include "ui/widgets/circular_progress.h"
#include "ui/widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace orvane::settings {

using ui::AppIcons;
using ui::AppThemeData;

namespace fs = std::filesystem;

MigratePatientFoldersCard::MigratePatientFoldersCard(const ui::UiContext& context, QWidget* parent)
    : ui::Card(parent), context_(context), errorBox_(new CardErrorBox(this)),
      button_(CardButton::make(AppIcons::Kind::rename, "Renommer tous les dossiers", "raised",
                               AppThemeData::primary(), this)),
      spinner_(new ui::CircularProgress(16, button_)) {
    setObjectName("migratePatientFoldersCard");
    button_->setObjectName("migrateButton");
    spinner_->setObjectName("migrationSpinner");
    // The spinner takes the icon's place at the button's left.
    spinner_->move(16, 12);

    auto* column =
        SettingsCardHead::layOut(this, AppIcons::Kind::rename, "Renommer les dossiers patients",
                                 "Renomme tous les dossiers patients pour inclure le nom du patient");
    column->addWidget(errorBox_);
    column->addWidget(button_, 0, Qt::AlignLeft);

    connect(button_, &QPushButton::clicked, this, [this] { _startMigration(); });
    refresh();
}

void MigratePatientFoldersCard::refresh() {
    errorBox_->showMessage(errorMessage_);
    // While the button is disabled its card keeps the keyboard focus for it: the focus and the page's
    // scroll position stay where the person left them.
    core::setEnabledKeepingFocus(button_, this, !isMigrating_);
    if (isMigrating_) {
        button_->setText("Migration en cours...");
        // An empty icon of the same size keeps the room where the spinner turns.
        QPixmap blank(QSize(26, 18));
        blank.fill(Qt::transparent);
        button_->setIcon(QIcon(blank));
    } else {
        button_->setText("Renommer tous les dossiers");
        CardButton::setIcon(button_, AppIcons::Kind::rename, AppThemeData::primary());
    }
    // Centres the 16-pixel spinner vertically: a 40-pixel button gives (40 - 16) / 2 = 12, the
    // value the constructor starts with.
    spinner_->move(16, (button_->height() - 16) / 2);
    spinner_->setVisible(isMigrating_);
    Q_EMIT stateChanged();
}

void MigratePatientFoldersCard::_startMigration() {
    core::CommonDialogController::showConfirmationDialog(
        this, "Renommer les dossiers patients",
        "Cette opération va renommer tous les dossiers patients pour inclure le nom du patient. Les dossiers "
        "existants seront mis à jour même s'ils ont déjà le nom. Cette opération peut prendre du temps selon "
        "le "
        "nombre de patients.",
        "Renommer", [this](std::optional<bool> answer) {
            // A dismissed dialog (nullopt) and a refusal both leave the folders untouched.
            if (answer == true) {
                migrate();
            }
        });
}

boost::asio::awaitable<std::vector<std::string>>
MigratePatientFoldersCard::_getAllUserIds(core::ServiceRegistry& registry) {
    const std::optional<std::string> source =
        co_await registry.get<ISourceFolderRepository>().getSourceFolderPath();
    std::vector<std::string> ids;
    // No stored path, or a path that is not a directory, gives an empty list, which migrate()
    // reports as no user found; a getSourceFolderPath failure propagates instead.
    if (!source || !fs::is_directory(*source)) {
        co_return ids;
    }
    co_return core::storage::StorageLayout::userIdsIn(*source);
}

void MigratePatientFoldersCard::migrate() {
    isMigrating_ = true;
    // A previous run's error leaves the box before the new run starts.
    errorMessage_.reset();
    refresh();
    // Nothing when there is no user to migrate, else the number of folders renamed.
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry]() -> boost::asio::awaitable<std::optional<std::int64_t>> {
            const std::vector<std::string> userIds = co_await _getAllUserIds(*registry);
            if (userIds.empty()) {
                co_return std::nullopt;
            }
            auto& patients = registry->get<api::IPatientRepository>();
            auto& log = registry->get<log::ILogRepository>();
            std::int64_t total = 0;
            for (const std::string& userId : userIds) {
                std::exception_ptr failure;
                // Each user is caught on its own, so a failing user is logged and the loop goes
                // on; that user adds nothing to the total.
                try {
                    const std::int64_t count = co_await patients.migratePatientFolders(userId);
                    total += count;
                    log.logInfo("MigratedPatientFoldersCard: Migrated " + std::to_string(count) +
                                " folders for user " + userId);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) {
                    log.logException("MigratePatientFoldersCard: Error migrating user " + userId, failure);
                }
            }
            co_return total;
        },
        [this](std::optional<std::int64_t> total) {
            isMigrating_ = false;
            if (!total) {
                errorMessage_ = "Aucun utilisateur trouvé dans le dossier source";
                refresh();
                return;
            }
            refresh();
            ui::SnackBar::showNotice(
                this,
                *total < 1 ? QString("Aucun dossier à migrer (tous les dossiers sont déjà à jour)")
                           : QString("Migration terminée : %1 dossier(s) renommé(s)").arg(*total),
                ui::SnackBar::Kind::success, std::chrono::seconds(4));
        },
        [this](std::exception_ptr error) {
            isMigrating_ = false;
            // Errors from the source folder read, or from anything outside the per-user catch,
            // arrive here and replace the error box text.
            errorMessage_ = QString::fromStdString(core::describeError(error));
            refresh();
        });
}

} // namespace orvane::settings
