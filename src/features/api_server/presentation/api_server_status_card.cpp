/*
 * Builds the API server card from a status source and injected Services, and keeps it in step with
 * three inputs: the provider's running value through its changed signal, the auto-start flag
 * delivered by a subscription, and the card's own toggle in progress. Every change ends in
 * refresh, which derives the icon, text, button visibility and focus from those fields alone. Slow
 * work, such as starting, stopping, listing addresses and reading the pairing key, runs on the app
 * loop through runOnAppLoop, and its result handlers update the fields and call refresh again.
 * failureText turns a failure into a short notice.
 */
#include "features/api_server/presentation/api_server_status_card.h"

#include "core/di/service_registry.h"
#include "core/errors/errors.h"
#include "features/api_server/application/pairing/pairing_code.h"
#include "features/api_server/presentation/providers/api_server_status_provider.h"
#include "features/api_server/presentation/qr_code_dialog.h"
#include "features/log/domain/i_log_repository.h"
#include "ui/app_theme_data.h"
#include "ui/async/app_loop_task.h"
#include "ui/focus/focus_handover.h"
#include "ui/widgets/circular_progress.h"
#include "ui/widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/system/errc.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <system_error>

namespace orvane::api {

namespace {

using ui::AppIcons;
using ui::AppThemeData;
using namespace std::chrono_literals;

// The icon's edge in pixels, used both for the label's fixed size and for the rendered pixmap, so
// the image fills the label exactly.
constexpr int kStatusIconSize = 48;

// Parented to the card, which owns it; the caller places it in a layout.
QToolButton* makeIconButton(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setProperty("role", "iconButton");
    button->setIconSize(QSize(24, 24));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A failure of the system: the port held by another program in French, with the port's number, as
// the person can act on it; else the platform's description.
QString systemFailureText(bool portTaken, const std::string& description) {
    if (portTaken) {
        return QStringLiteral("Impossible de démarrer le serveur : le port %1 est déjà utilisé par un autre "
                              "programme.")
            .arg(ApiServerStatusCard::kServerPort);
    }
    return QString::fromStdString(description);
}

// The text a failed start or stop shows: a state error's message alone; for a failure of the system
// its text above, without the failed call and the library's source location that what() adds; else
// the full description.
QString failureText(const std::exception_ptr& error) {
    // Rethrowing is how the exception_ptr's type is inspected; the handlers are tried in order,
    // and the first that matches decides the text.
    try {
        std::rethrow_exception(error);
    } catch (const core::StateError& stateError) {
        return QString::fromStdString(stateError.message());
    } catch (const boost::system::system_error& systemError) {
        // Boost and standard system errors are separate types with their own categories, so each
        // is compared against its own address_in_use condition.
        return systemFailureText(systemError.code() == boost::system::errc::address_in_use,
                                 systemError.code().message());
    } catch (const std::system_error& systemError) {
        return systemFailureText(systemError.code() == std::errc::address_in_use,
                                 systemError.code().message());
    } catch (...) {
        // Anything else, including exceptions not derived from std::exception, falls back to the
        // full description.
        return QString::fromStdString(core::describeError(error));
    }
}

} // namespace

// Delegates to the full constructor, taking the status provider from the context and building the
// production services from the registry.
ApiServerStatusCard::ApiServerStatusCard(const ui::UiContext& context, QWidget* parent)
    : ApiServerStatusCard(context, context.apiServerStatusProvider(), servicesFrom(*context.registry),
                          parent) {}

// progress_ is created with progressBox_ as its parent, so progressBox_ must be built first; the
// class declares it before progress_, and that order decides initialization.
ApiServerStatusCard::ApiServerStatusCard(const ui::UiContext& context, ApiServerStatusProvider& status,
                                         Services services, QWidget* parent)
    : ui::Card(parent), context_(context), status_(status), services_(std::move(services)),
      icon_(new QLabel(this)), stateLabel_(new QLabel(this)), qrButton_(makeIconButton(this, "qrButton")),
      toggleButton_(makeIconButton(this, "toggleButton")), progressBox_(new QWidget(this)),
      progress_(new ui::CircularProgress(24, progressBox_)) {
    setObjectName("apiServerStatusCard");

    icon_->setObjectName("statusIcon");
    icon_->setFixedSize(kStatusIconSize, kStatusIconSize);
    auto* title = new QLabel("Serveur API", this);
    title->setProperty("role", "heading");
    stateLabel_->setObjectName("stateText");
    stateLabel_->setProperty("role", "secondaryText");
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(stateLabel_);

    qrButton_->setIcon(AppIcons::icon(AppIcons::Kind::qrCode, AppThemeData::onSurfaceVariant()));
    qrButton_->setToolTip("Afficher le QR code");
    connect(qrButton_, &QToolButton::clicked, this, &ApiServerStatusCard::_showQrCodeDialog);
    connect(toggleButton_, &QToolButton::clicked, this, &ApiServerStatusCard::_toggleServer);

    // The indicator sits where the start/stop button would be, centred in the same 40-pixel square.
    progressBox_->setFixedSize(40, 40);
    auto* progressLayout = new QHBoxLayout(progressBox_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(progress_, 0, Qt::AlignCenter);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 12, 16);
    row->setSpacing(16);
    row->addWidget(icon_);
    row->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(qrButton_);
    buttons->addWidget(toggleButton_);
    buttons->addWidget(progressBox_);
    row->addLayout(buttons);

    // The connection is made before the first refresh, so a change that arrives after the initial
    // display is not missed.
    connect(&status_, &ApiServerStatusProvider::changed, this, &ApiServerStatusCard::refresh);
    // The first refresh uses the defaults (not auto-starting, no addresses), so the card shows a
    // valid state before the watch and the address lookup answer.
    refresh();
    watchAutoStarting();
    _loadLocalIp();
}

QString ApiServerStatusCard::stateText() const {
    return stateLabel_->text();
}

void ApiServerStatusCard::refresh() {
    // value_or(false): before the provider has any value, the card shows the server as stopped.
    const bool running = status_.value().value_or(false);
    const bool autoStarting = autoStarting_;
    const bool busy = isToggling_ || autoStarting;

    QColor iconColor;
    // A pending automatic start takes precedence over the running value, so the card shows
    // "starting" even when the provider already reports running.
    if (autoStarting) {
        iconKind_ = AppIcons::Kind::cloudSync;
        iconColor = AppThemeData::primary();
        stateLabel_->setText("Démarrage en cours...");
    } else if (running) {
        iconKind_ = AppIcons::Kind::cloudDone;
        iconColor = AppThemeData::success();
        stateLabel_->setText("Serveur démarré");
    } else {
        iconKind_ = AppIcons::Kind::cloudOff;
        iconColor = AppThemeData::error();
        stateLabel_->setText("Serveur arrêté");
    }
    // Rendered at the widget's device pixel ratio, so the icon stays sharp on high-density
    // screens.
    icon_->setPixmap(AppIcons::pixmap(iconKind_, iconColor, kStatusIconSize, devicePixelRatioF()));

    // While a button is disabled or hidden the card keeps the keyboard focus for it, so that Qt does
    // not hand it to another control of the window. The start/stop button, the one pressed for a
    // start or a stop, takes it back first.
    if (autoStarting) {
        core::handFocus(toggleButton_, this);
    }
    // Hidden while auto-starting, where the progress indicator takes its place; during a manual
    // toggle it stays visible but disabled.
    toggleButton_->setVisible(!autoStarting);
    core::setEnabledKeepingFocus(toggleButton_, this, !busy);

    if (!running) {
        // Before the QR button may be hidden, the start/stop button is chosen as the focus target
        // only if it is both visible and enabled; otherwise the card is.
        const bool toggleTakes = toggleButton_->isVisible() && toggleButton_->isEnabled();
        core::handFocus(qrButton_, toggleTakes ? static_cast<QWidget*>(toggleButton_) : this);
    }
    // The QR button is offered only while the server runs, and during a toggle it stays visible
    // but disabled.
    qrButton_->setVisible(running);
    core::setEnabledKeepingFocus(qrButton_, this, !busy);
    toggleButton_->setIcon(running ? AppIcons::icon(AppIcons::Kind::stop, AppThemeData::error())
                                   : AppIcons::icon(AppIcons::Kind::play, AppThemeData::primary()));
    toggleButton_->setToolTip(running ? "Arrêter" : "Démarrer");

    progressBox_->setVisible(autoStarting);
}

void ApiServerStatusCard::watchAutoStarting() {
    // The QPointer becomes null if the card is destroyed, so a change delivered after that is
    // dropped instead of touching a deleted widget.
    QPointer<ApiServerStatusCard> self(this);
    auto onChange = [self](bool value) {
        if (self) {
            self->autoStarting_ = value;
            self->refresh();
        }
    };
    ui::runOnAppLoop(
        context_.appLoop, this,
        [watch = services_.watchAutoStarting, onChange,
         mainThread = context_.mainThread]() -> boost::asio::awaitable<std::shared_ptr<core::Subscription>> {
            // Wrapping the subscription in a shared_ptr lets it reach the result handler as a
            // copyable value, and the handler moves it into the member.
            co_return std::make_shared<core::Subscription>(watch(onChange, *mainThread));
        },
        [this](std::shared_ptr<core::Subscription> subscription) {
            autoStartingSubscription_ = std::move(*subscription);
        });
}

void ApiServerStatusCard::_toggleServer() {
    // Returns without acting while a toggle or the automatic start is under way, even if a click
    // reaches the slot.
    if (isToggling_ || autoStarting_) {
        return;
    }
    // The decision uses the state at the moment of the press; no value yet counts as stopped.
    const bool running = status_.value() == true;
    // The flag is set and the card redrawn before the work is queued, so the button is disabled at
    // once and a second press returns above.
    isToggling_ = true;
    refresh();
    ui::runOnAppLoop(
        context_.appLoop, this,
        [start = services_.startServer, stop = services_.stopServer,
         running]() -> boost::asio::awaitable<void> {
            if (running) {
                co_await stop();
            } else {
                co_await start();
            }
        },
        [this] {
            // Success and failure both clear the flag, refresh and emit, so the card never stays
            // busy after a failed start or stop.
            isToggling_ = false;
            refresh();
            Q_EMIT toggleFinished();
        },
        [this](std::exception_ptr error) {
            ui::SnackBar::showNotice(this, failureText(error), ui::SnackBar::Kind::error, 5s);
            isToggling_ = false;
            refresh();
            Q_EMIT toggleFinished();
        });
}

void ApiServerStatusCard::_loadLocalIp() {
    ui::runOnAppLoop(
        context_.appLoop, this,
        [list = services_.listInterfaceAddresses, registry = context_.registry] {
            // Listing and filtering run on the app loop; if anything still escapes, the error
            // handler below also leaves the list empty.
            return _getLocalNetworkIps(list, *registry);
        },
        [this](std::vector<std::string> ips) {
            localIps_ = std::move(ips);
            refresh();
            Q_EMIT localIpsLoaded();
        },
        [this](std::exception_ptr) {
            // Both paths emit localIpsLoaded, so anything waiting for the addresses is released
            // even when none were found.
            localIps_.clear();
            refresh();
            Q_EMIT localIpsLoaded();
        });
}

boost::asio::awaitable<std::vector<std::string>> ApiServerStatusCard::_getLocalNetworkIps(
    std::function<std::vector<std::vector<QHostAddress>>()> listInterfaces, core::ServiceRegistry& registry) {
    try {
        // The listing and the filtering are both inside the try, so a throw from either is logged
        // and gives an empty list.
        co_return usableAddresses(listInterfaces());
    } catch (...) {
        registry.get<log::ILogRepository>().logWarning(
            "ApiServerStatusCard: Could not list the network addresses: " +
            core::describeError(std::current_exception()));
    }
    co_return std::vector<std::string>{};
}

std::vector<std::vector<QHostAddress>> ApiServerStatusCard::systemInterfaceAddresses() {
    return pairing::systemInterfaceAddresses();
}

std::vector<std::string>
ApiServerStatusCard::usableAddresses(const std::vector<std::vector<QHostAddress>>& interfaces) {
    return pairing::usableServerAddresses(interfaces);
}

bool ApiServerStatusCard::_isValidServerIp(const std::string& address) {
    return pairing::isValidServerIp(address);
}

std::string ApiServerStatusCard::pairingText(const std::vector<std::string>& ips,
                                             const std::optional<std::string>& key) {
    // Passes the card's fixed port, so the pairing text always names kServerPort.
    return pairing::pairingText(ips, kServerPort, key);
}

void ApiServerStatusCard::_showQrCodeDialog() {
    // With no address there is nothing to put in the QR code, so only a notice is shown.
    if (localIps_.empty()) {
        ui::SnackBar::showNotice(this, "Aucune adresse IP disponible", ui::SnackBar::Kind::normal, 4s);
        return;
    }
    // With no pairingKey function there is never a key, so the dialog opens at once without going
    // through the app loop.
    if (!services_.pairingKey) {
        auto* dialog = new QrCodeDialog(this, pairingText(localIps_), localIps_);
        dialog->open();
        return;
    }
    // The key is read on the app loop, where it may be renewed.
    ui::runOnAppLoop(
        context_.appLoop, this, [pairingKey = services_.pairingKey] { return pairingKey(); },
        [this](std::optional<std::string> key) {
            // localIps_ is read when the key arrives, so addresses loaded in the meantime are the
            // ones used.
            auto* dialog = new QrCodeDialog(this, pairingText(localIps_, key), localIps_);
            dialog->open();
        },
        [this](std::exception_ptr error) {
            // A failure to read the key shows a notice and opens no dialog.
            ui::SnackBar::showNotice(this, failureText(error), ui::SnackBar::Kind::error, 5s);
        });
}

} // namespace orvane::api
