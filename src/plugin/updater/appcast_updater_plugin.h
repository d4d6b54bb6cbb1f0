#pragma once
// The updater plug-in: answers the "orvane/auto_updater" channel on the host's main thread, downloads
// the appcast feed it was pointed at (QtNetwork), compares the newest release with the running version
// and reports the outcome to a presenter. Checks run when asked and, once an interval is set, on a
// timer. It installs nothing.
//
// Lives on the Qt main thread (its network access and timer belong to that thread).
#include "core/channels/binary_messenger.h"
#include "core/channels/channel_registration.h"
#include "plugin/updater/i_update_check_presenter.h"

#include <QUrl>

#include <chrono>
#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace orvane::updater {

class AppcastUpdaterPlugin {
public:
    static constexpr const char* kChannelName = "orvane/auto_updater";

    // `currentVersion` and `currentBuild` describe the running program ("1.0.0" and "1").
    AppcastUpdaterPlugin(IUpdateCheckPresenter& presenter, std::string currentVersion,
                         std::string currentBuild);
    ~AppcastUpdaterPlugin();
    AppcastUpdaterPlugin(const AppcastUpdaterPlugin&) = delete;
    AppcastUpdaterPlugin& operator=(const AppcastUpdaterPlugin&) = delete;

    // Installs the channel handler; calls run on `mainThread`.
    void registerWith(core::BinaryMessenger& messenger, core::IExecutor& mainThread);

    // Starts a check unless one is running; a user's request joins a running check so that its
    // outcome is shown.
    void checkForUpdates(bool inBackground);

    const QUrl& feedUrl() const { return feedUrl_; }
    // Zero when no scheduled check is set.
    std::chrono::seconds scheduledCheckInterval() const;

private:
    void handle(const core::MethodCall& call, core::MethodResult result);
    void _finishCheck(QNetworkReply* reply);
    void _report(UpdateCheckOutcome outcome);

    IUpdateCheckPresenter& presenter_;
    std::string currentVersion_;
    std::string currentBuild_;
    QUrl feedUrl_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<QTimer> scheduleTimer_;
    bool checking_ = false;
    bool userWaiting_ = false;
    // Last: removed first, before anything a call uses.
    core::ChannelRegistration registration_;
};

} // namespace orvane::updater
