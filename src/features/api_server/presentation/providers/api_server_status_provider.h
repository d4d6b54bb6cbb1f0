#pragma once
// apiServerStatusProvider: the views' source of whether the API server runs. It listens to the
// server's status stream (the current state at once, then every change) and keeps the last value;
// until the first value arrives it holds none. Lives on the Qt main thread, as long as the
// application; the stream is subscribed to on the app loop.
#include "core/async/broadcast.h"

#include <QObject>

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <optional>

namespace orvane::core {
class ServiceRegistry;
}

namespace orvane::api {

class ApiServerStatusProvider : public QObject {
    Q_OBJECT
public:
    // Subscribes `listener` to the running state with deliveries on `deliverOn`; called on the app loop.
    using StatusSource = std::function<core::Subscription(core::Listener<bool>, core::IExecutor& deliverOn)>;

    // The status stream of the registry's ApiServerService.
    static StatusSource sourceFrom(core::ServiceRegistry& registry);

    // `mainThread` must outlive the subscription (it outlives the app loop in the programs).
    ApiServerStatusProvider(boost::asio::any_io_executor appLoop, core::IExecutor& mainThread,
                            StatusSource source, QObject* parent = nullptr);

    // The last running state received; nothing before the first one.
    std::optional<bool> value() const { return value_; }

Q_SIGNALS:
    // A new value arrived.
    void changed();

private:
    std::optional<bool> value_;
    core::Subscription subscription_;
};

} // namespace orvane::api
