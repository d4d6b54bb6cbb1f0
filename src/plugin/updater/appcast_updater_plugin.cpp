/*
 * Method calls from the channel arrive in handle, which sets the feed address, starts or stops the
 * schedule timer, or starts a check. A check issues one GET at a time, tracked by checking_ and
 * userWaiting_. _finishCheck parses the reply with AppcastReader. Every path ends in _report,
 * which adds the running version and passes the outcome to the presenter.
 */
#include "plugin/updater/appcast_updater_plugin.h"

#include "plugin/updater/appcast_reader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <exception>

namespace orvane::updater {

namespace {

// A reply that transfers no data for 30 seconds is aborted and finishes with an error.
constexpr int kTransferTimeoutMs = 30'000;

// Null when the arguments are not a map, the key is missing, or get<T> yields no value of that
// type, such as an interval sent as a string.
template <class T> const T* argument(const core::Value& arguments, const char* key) {
    const auto* map = arguments.get<core::ValueMap>();
    if (map == nullptr) {
        return nullptr;
    }
    auto it = map->find(key);
    return it == map->end() ? nullptr : it->second.get<T>();
}

} // namespace

AppcastUpdaterPlugin::AppcastUpdaterPlugin(IUpdateCheckPresenter& presenter, std::string currentVersion,
                                           std::string currentBuild)
    : presenter_(presenter), currentVersion_(std::move(currentVersion)),
      currentBuild_(std::move(currentBuild)), network_(std::make_unique<QNetworkAccessManager>()),
      scheduleTimer_(std::make_unique<QTimer>()) {
    // Scheduled ticks run as background checks, so their outcomes are not marked user-initiated.
    QObject::connect(scheduleTimer_.get(), &QTimer::timeout, [this] { checkForUpdates(true); });
}

// Defined here, where QNetworkAccessManager and QTimer are complete, so the unique_ptr members can
// delete them.
AppcastUpdaterPlugin::~AppcastUpdaterPlugin() = default;

void AppcastUpdaterPlugin::registerWith(core::BinaryMessenger& messenger, core::IExecutor& mainThread) {
    registration_ = core::ChannelRegistration(
        messenger, kChannelName, mainThread,
        [this](const core::MethodCall& call, core::MethodResult result) { handle(call, std::move(result)); });
}

std::chrono::seconds AppcastUpdaterPlugin::scheduledCheckInterval() const {
    // A stopped timer reports zero even though it still holds the last interval.
    if (!scheduleTimer_->isActive()) {
        return std::chrono::seconds(0);
    }
    return std::chrono::duration_cast<std::chrono::seconds>(scheduleTimer_->intervalAsDuration());
}

void AppcastUpdaterPlugin::handle(const core::MethodCall& call, core::MethodResult result) {
    if (call.method == "setFeedURL") {
        const std::string* feed = argument<std::string>(call.arguments, "feedURL");
        if (feed == nullptr) {
            result.error("invalid_arguments", "feedURL must be a string");
            return;
        }
        QUrl url(QString::fromStdString(*feed), QUrl::StrictMode);
        // An empty string clears the feed; anything else must parse strictly and carry a scheme,
        // so a bare path without one is rejected.
        if (!feed->empty() && (!url.isValid() || url.scheme().isEmpty())) {
            result.error("invalid_arguments", "Invalid feed URL: " + *feed);
            return;
        }
        feedUrl_ = feed->empty() ? QUrl() : url;
        result.success();
    } else if (call.method == "setScheduledCheckInterval") {
        const std::int64_t* seconds = argument<std::int64_t>(call.arguments, "interval");
        if (seconds == nullptr) {
            result.error("invalid_arguments", "interval must be a whole number of seconds");
            return;
        }
        // Zero or a negative interval turns scheduling off; a positive one restarts the timer,
        // with the first tick one full interval later.
        if (*seconds <= 0) {
            scheduleTimer_->stop();
        } else {
            scheduleTimer_->start(std::chrono::milliseconds(*seconds * 1000));
        }
        result.success();
    } else if (call.method == "checkForUpdates") {
        const bool* inBackground = argument<bool>(call.arguments, "inBackground");
        // A missing or non-boolean inBackground counts as a user's request.
        checkForUpdates(inBackground != nullptr && *inBackground);
        result.success();
    } else {
        // Any other method name is answered as not implemented rather than as an error.
        result.notImplemented();
    }
}

void AppcastUpdaterPlugin::checkForUpdates(bool inBackground) {
    // Reported at once without a request and without touching checking_, so it never blocks a
    // later check.
    if (feedUrl_.isEmpty()) {
        UpdateCheckOutcome outcome;
        outcome.kind = UpdateCheckOutcome::Kind::noFeed;
        outcome.userInitiated = !inBackground;
        _report(std::move(outcome));
        return;
    }
    if (checking_) {
        // A request made during a running check only raises userWaiting_; a click during a
        // background check gets that check's outcome, marked user-initiated.
        userWaiting_ = userWaiting_ || !inBackground;
        return;
    }
    checking_ = true;
    userWaiting_ = !inBackground;
    QNetworkRequest request(feedUrl_);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = network_->get(request);
    // The reply belongs to the network manager, which goes with this plug-in.
    QObject::connect(reply, &QNetworkReply::finished, network_.get(), [this, reply] { _finishCheck(reply); });
}

void AppcastUpdaterPlugin::_finishCheck(QNetworkReply* reply) {
    // deleteLater keeps the reply readable for the rest of this function.
    reply->deleteLater();
    UpdateCheckOutcome outcome;
    outcome.userInitiated = userWaiting_;
    // The flags are cleared before anything is reported, so a new check can start at once.
    checking_ = false;
    userWaiting_ = false;
    if (reply->error() != QNetworkReply::NoError) {
        outcome.kind = UpdateCheckOutcome::Kind::failed;
        outcome.message = reply->errorString().toStdString();
        _report(std::move(outcome));
        return;
    }
    try {
        const auto newest = AppcastReader::newestItem(reply->readAll());
        if (!newest) {
            outcome.kind = UpdateCheckOutcome::Kind::failed;
            outcome.message = "The update feed lists no release";
        } else if (AppcastReader::isNewer(*newest, currentVersion_, currentBuild_)) {
            outcome.kind = UpdateCheckOutcome::Kind::updateAvailable;
            // Both versions present gives e.g. "1.2.0+45"; otherwise the display version alone.
            outcome.newVersion = newest->shortVersion.empty() || newest->version.empty()
                                     ? newest->displayVersion()
                                     : newest->shortVersion + "+" + newest->version;
            outcome.link = newest->link;
        } else {
            outcome.kind = UpdateCheckOutcome::Kind::upToDate;
        }
    } catch (const std::exception& e) {
        outcome.kind = UpdateCheckOutcome::Kind::failed;
        outcome.message = e.what();
    }
    _report(std::move(outcome));
}

void AppcastUpdaterPlugin::_report(UpdateCheckOutcome outcome) {
    // For "1.0.0" and build "1" this gives "1.0.0+1"; an empty build still leaves the trailing
    // "+".
    outcome.currentVersion = currentVersion_ + "+" + currentBuild_;
    presenter_.showUpdateCheckOutcome(outcome);
}

} // namespace orvane::updater
