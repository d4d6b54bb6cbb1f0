#pragma once
// ApiServerStatusCard: the home page's card that tells whether the API server runs, starts and stops
// it, shows that the automatic start after launch is pending, and opens the pairing dialog whose QR
// code carries this machine's local IPv4 addresses and the server port.
#include "core/api_port.h"
#include "core/async/broadcast.h"
#include "ui/app_icons.h"
#include "ui/ui_context.h"
#include "ui/widgets/card.h"

#include <QHostAddress>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QToolButton;

namespace orvane::ui {
class CircularProgress;
}

namespace orvane::api {

class ApiServerStatusProvider;

class ApiServerStatusCard : public ui::Card {
    Q_OBJECT
public:
    // The port clients are told about; the server's fixed port.
    static constexpr int kServerPort = core::kDefaultApiPort;

    // What the card uses besides the status source. Every function runs on the app loop.
    struct Services {
        std::function<boost::asio::awaitable<void>()> startServer;
        std::function<boost::asio::awaitable<void>()> stopServer;
        // Tells `onChange` the current "automatic start pending" value, then each change, on `deliverOn`.
        std::function<core::Subscription(std::function<void(bool)> onChange, core::IExecutor& deliverOn)>
            watchAutoStarting;
        // The operating system's interfaces, each with its addresses, in listing order.
        std::function<std::vector<std::vector<QHostAddress>>()> listInterfaceAddresses;
        // The key the pairing code carries while access is reserved to paired devices, else nothing.
        // Unset: never a key.
        std::function<boost::asio::awaitable<std::optional<std::string>>()> pairingKey;
    };
    // ApiServerService and AutoStartWebServiceStateService of the registry, and the real interface list.
    static Services servicesFrom(core::ServiceRegistry& registry);

    // Everything from the context's registry and status source.
    explicit ApiServerStatusCard(const ui::UiContext& context, QWidget* parent = nullptr);
    ApiServerStatusCard(const ui::UiContext& context, ApiServerStatusProvider& status, Services services,
                        QWidget* parent = nullptr);

    // What the card shows now.
    ui::AppIcons::Kind statusIconKind() const { return iconKind_; }
    QString stateText() const;
    // The QR and start/stop buttons and the progress indicator; a control that is absent is hidden.
    QToolButton* qrButton() const { return qrButton_; }
    QToolButton* toggleButton() const { return toggleButton_; }
    ui::CircularProgress* progressIndicator() const { return progress_; }
    bool isToggling() const { return isToggling_; }
    const std::vector<std::string>& localIps() const { return localIps_; }

    // Whether clients can use this dotted IPv4 text: private ranges 10/8, 172.16/12, 192.168/16 and
    // the shared range 100/8 as a whole; 169.x is refused. Only the first two parts are examined.
    static bool _isValidServerIp(const std::string& address);
    // The usable IPv4 texts among interface addresses, in order, repeats kept.
    static std::vector<std::string> usableAddresses(const std::vector<std::vector<QHostAddress>>& interfaces);
    // The interfaces as the operating system lists them, without loopback and link-local addresses.
    static std::vector<std::vector<QHostAddress>> systemInterfaceAddresses();
    // {"ips":[...],"port":32768}, compact; with "key" last only when there is one.
    static std::string pairingText(const std::vector<std::string>& ips,
                                   const std::optional<std::string>& key = std::nullopt);

Q_SIGNALS:
    // A start or stop asked for here is over (after its notice, if any).
    void toggleFinished();
    // `localIps_` has been filled.
    void localIpsLoaded();

private:
    void _toggleServer();
    void _loadLocalIp();
    // Never fails: any failure is logged (through the registry's log, on the app loop) and gives an
    // empty list.
    static boost::asio::awaitable<std::vector<std::string>>
    _getLocalNetworkIps(std::function<std::vector<std::vector<QHostAddress>>()> listInterfaces,
                        core::ServiceRegistry& registry);
    void _showQrCodeDialog();
    void watchAutoStarting();
    // Displays the card again from the current fields.
    void refresh();

    ui::UiContext context_;
    ApiServerStatusProvider& status_;
    Services services_;

    bool isToggling_ = false;
    std::vector<std::string> localIps_;
    bool autoStarting_ = false;
    core::Subscription autoStartingSubscription_;

    ui::AppIcons::Kind iconKind_ = ui::AppIcons::Kind::cloudOff;
    QLabel* icon_;
    QLabel* stateLabel_;
    QToolButton* qrButton_;
    QToolButton* toggleButton_;
    QWidget* progressBox_;
    ui::CircularProgress* progress_;
};

} // namespace orvane::api
