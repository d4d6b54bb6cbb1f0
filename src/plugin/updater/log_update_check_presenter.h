#pragma once
// Reports update checks through the log facade (the headless program has no window to show them).
#include "features/log/domain/i_log_repository.h"
#include "plugin/updater/i_update_check_presenter.h"

namespace orvane::updater {

class LogUpdateCheckPresenter : public IUpdateCheckPresenter {
public:
    explicit LogUpdateCheckPresenter(log::ILogRepository& log) : log_(log) {}
    void showUpdateCheckOutcome(const UpdateCheckOutcome& outcome) override;

private:
    log::ILogRepository& log_;
};

} // namespace orvane::updater
