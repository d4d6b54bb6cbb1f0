#pragma once
// Reports update checks through the log facade (the headless program has no window to show them).
// The host makes it before the log facade exists and attaches the facade once the services are built;
// an outcome reported before that goes to standard error.
#include "features/log/domain/i_log_repository.h"
#include "plugin/updater/i_update_check_presenter.h"

#include <atomic>

namespace orvane::updater {

class LogUpdateCheckPresenter : public IUpdateCheckPresenter {
public:
    LogUpdateCheckPresenter() = default;
    explicit LogUpdateCheckPresenter(log::ILogRepository& log) : log_(&log) {}
    void attach(log::ILogRepository& log) { log_.store(&log); }
    void showUpdateCheckOutcome(const UpdateCheckOutcome& outcome) override;

private:
    void info(const std::string& message);
    void warning(const std::string& message);
    std::atomic<log::ILogRepository*> log_{nullptr};
};

} // namespace orvane::updater
