#include "plugin/updater/log_update_check_presenter.h"

namespace orvane::updater {

void LogUpdateCheckPresenter::showUpdateCheckOutcome(const UpdateCheckOutcome& outcome) {
    const std::string prefix = "[DEBUG] AppcastUpdaterPlugin: ";
    switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::upToDate:
        log_.logInfo(prefix + "Up to date (" + outcome.currentVersion + ")");
        break;
    case UpdateCheckOutcome::Kind::updateAvailable:
        log_.logInfo(prefix + "Update available: " + outcome.newVersion + " (running " +
                     outcome.currentVersion + "), " + outcome.link);
        break;
    case UpdateCheckOutcome::Kind::failed:
        log_.logWarning(prefix + "Update check failed: " + outcome.message);
        break;
    case UpdateCheckOutcome::Kind::noFeed:
        log_.logInfo(prefix + "No update feed configured");
        break;
    }
}

} // namespace orvane::updater
