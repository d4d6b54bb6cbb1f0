/*
 * Writes each update-check outcome as one line, at warning level for failures and info level for
 * the other kinds. Each line goes to the attached log when log_ holds one, and to standard error
 * otherwise.
 */
#include "plugin/updater/log_update_check_presenter.h"

#include <iostream>

namespace orvane::updater {

void LogUpdateCheckPresenter::showUpdateCheckOutcome(const UpdateCheckOutcome& outcome) {
    // Every line carries this prefix, whatever its level.
    const std::string prefix = "[DEBUG] AppcastUpdaterPlugin: ";
    switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::upToDate:
        info(prefix + "Up to date (" + outcome.currentVersion + ")");
        break;
    case UpdateCheckOutcome::Kind::updateAvailable:
        info(prefix + "Update available: " + outcome.newVersion + " (running " + outcome.currentVersion +
             "), " + outcome.link);
        break;
    case UpdateCheckOutcome::Kind::failed:
        warning(prefix + "Update check failed: " + outcome.message);
        break;
    case UpdateCheckOutcome::Kind::noFeed:
        info(prefix + "No update feed configured");
        break;
    }
}

void LogUpdateCheckPresenter::info(const std::string& message) {
    // log_ is loaded once per message, so a log attached later is used from the next message on.
    if (auto* log = log_.load()) {
        log->logInfo(message);
    } else {
        // std::endl flushes, so the line shows up even if the process ends soon after.
        std::cerr << message << std::endl;
    }
}

void LogUpdateCheckPresenter::warning(const std::string& message) {
    if (auto* log = log_.load()) {
        log->logWarning(message);
    } else {
        std::cerr << message << std::endl;
    }
}

} // namespace orvane::updater
