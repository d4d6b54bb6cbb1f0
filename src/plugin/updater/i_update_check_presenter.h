#pragma once
// Where the updater plug-in reports how a check ended: the desktop shows a dialog for the checks the
// user asked for, the headless program writes it to the log.
#include <string>

namespace orvane::updater {

struct UpdateCheckOutcome {
    enum class Kind {
        upToDate,
        updateAvailable,
        failed,
        // No feed address is set (the feed settings are empty): nothing was fetched.
        noFeed,
    };
    Kind kind = Kind::upToDate;
    // The user asked for this check (the settings page), as opposed to a background or scheduled one.
    bool userInitiated = false;
    // The running version ("1.0.0+1").
    std::string currentVersion;
    // For updateAvailable: the newer version and where to fetch it.
    std::string newVersion;
    std::string link;
    // For failed: why.
    std::string message;
};

class IUpdateCheckPresenter {
public:
    virtual ~IUpdateCheckPresenter() = default;
    virtual void showUpdateCheckOutcome(const UpdateCheckOutcome& outcome) = 0;
};

} // namespace orvane::updater
