/*
 * Turns an updater outcome into French text. The text is shown in a modal dialog over the window
 * given with setWindow, or it is posted to the log through the executor given with setLog for
 * background checks and when that window is gone. Without setLog, such outcomes are dropped.
 */
#include "host/desktop/update_check_dialog_presenter.h"

#include "core/channels/executor.h"
#include "features/log/domain/i_log_repository.h"
#include "ui/widgets/app_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvane::host {

using Kind = updater::UpdateCheckOutcome::Kind;

QString UpdateCheckDialogPresenter::describe(const updater::UpdateCheckOutcome& outcome) {
    const QString current = QString::fromStdString(outcome.currentVersion);
    switch (outcome.kind) {
    case Kind::upToDate:
        return QStringLiteral("Orvane Serveur est à jour (version %1).").arg(current);
    case Kind::updateAvailable:
        return QStringLiteral("Une nouvelle version est disponible : %1 (version actuelle : %2).\n"
                              "Téléchargement : %3")
            .arg(QString::fromStdString(outcome.newVersion), current, QString::fromStdString(outcome.link));
    case Kind::failed:
        return QStringLiteral("La vérification des mises à jour a échoué : %1")
            .arg(QString::fromStdString(outcome.message));
    case Kind::noFeed:
        return QStringLiteral("Aucune adresse de mise à jour n'est configurée.");
    }
    // This is reached only for a kind value outside the four cases, and it yields an empty text.
    return {};
}

void UpdateCheckDialogPresenter::setLog(log::ILogRepository& log, core::IExecutor& logExecutor) {
    log_ = &log;
    logExecutor_ = &logExecutor;
}

void UpdateCheckDialogPresenter::showUpdateCheckOutcome(const updater::UpdateCheckOutcome& outcome) {
    const QString text = describe(outcome);
    // The QPointer reads as null once the window has been deleted, so a closed window also falls
    // back to the log.
    if (!outcome.userInitiated || !window_) {
        if (log_ != nullptr) {
            // The pointer and the message are copied into the task because it runs later on the
            // log's loop, not here.
            logExecutor_->post([log = log_, message = "[DEBUG] AutoUpdater: " + text.toStdString()] {
                log->logInfo(message);
            });
        }
        return;
    }
    auto* dialog = new ui::AppDialog(window_, "Mises à jour");
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(360);
    dialog->contentLayout()->addWidget(label);
    dialog->addAction("Fermer");
    // open() shows the dialog window-modal and returns at once, so the caller is not blocked.
    dialog->open();
}

} // namespace orvane::host
