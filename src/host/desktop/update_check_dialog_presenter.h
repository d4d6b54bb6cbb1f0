#pragma once
// The updater's own window on the desktop: the outcome of a check the user asked for is shown in a
// dialog over the main window; background checks are only written to the log (once it exists).
#include "plugin/updater/i_update_check_presenter.h"

#include <QPointer>
#include <QWidget>

namespace orvane::log {
class ILogRepository;
}
namespace orvane::core {
class IExecutor;
}

namespace orvane::host {

class UpdateCheckDialogPresenter : public updater::IUpdateCheckPresenter {
public:
    // Runs on the Qt main thread, as the updater plug-in does.
    void showUpdateCheckOutcome(const updater::UpdateCheckOutcome& outcome) override;

    void setWindow(QWidget* window) { window_ = window; }
    // The log and the app loop it belongs to, once the services are made.
    void setLog(log::ILogRepository& log, core::IExecutor& logExecutor);

    // The dialog's text for an outcome.
    static QString describe(const updater::UpdateCheckOutcome& outcome);

private:
    QPointer<QWidget> window_;
    log::ILogRepository* log_ = nullptr;
    core::IExecutor* logExecutor_ = nullptr;
};

} // namespace orvane::host
