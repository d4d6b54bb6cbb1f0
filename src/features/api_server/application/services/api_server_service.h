#pragma once
// The HTTP API of the server: starts and stops the listening server, builds the routing table of the
// status, patient and media controllers behind a CORS layer and an error layer, owns the WebSocket hub
// of "/api/ws" (open connections per user, change events pushed to them) and publishes whether the
// server runs. Everything here runs on the app loop, except `statusStreamWithInitial`, which any
// thread may use.
#include "core/api_port.h"
#include "core/async/broadcast.h"
#include "core/async/keyed_async_mutex.h"
#include "core/async/lifetime_token.h"
#include "core/http/http_handler.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::core {
class VersionService;
}
namespace orvane::log {
class ILogRepository;
}
namespace orvane::http {
class HttpServer;
class Router;
} // namespace orvane::http

namespace orvane::api {

class AccessGuard;
class AccessKeyService;
class IPatientRepository;
class IMediaRepository;
class IUserStatsRepository;
class MediaController;
class PatientController;
class StatusController;
class WebSocketHub;

// Where and how the server runs. Only `appLoop` and `port` differ outside tests.
struct ApiServerConfig {
    boost::asio::any_io_executor appLoop;
    // Where uploads write their bytes as they arrive and large originals are sent from (the file
    // workers); unset: the app loop (tests).
    boost::asio::any_io_executor diskExecutor;
    // 0 picks a free port (tests read it back with boundPort()).
    std::uint16_t port = core::kDefaultApiPort;

    // Limits of the HTTP layer.
    std::chrono::milliseconds idleTimeout{30000};
    std::size_t headerLimit = 16 * 1024;
    std::uint64_t bodyLimit = 1024 * 1024;
    std::uint64_t uploadBodyLimit = 256ull * 1024 * 1024;
    // Most client connections at once, WebSockets included; 0 derives it from the open-file limit.
    std::size_t connectionLimit = 0;
    // Most connections of one client address at once, WebSockets included (0: no limit).
    std::size_t connectionsPerAddress = 256;
    // The slowest a request body may arrive, on average once the grace period has passed (0: any).
    std::uint64_t minBodyRate = 240;
    std::chrono::milliseconds bodyRateGrace{5000};
    // How long a stop lets the requests in flight finish before it cuts their connections.
    std::chrono::milliseconds stopGracePeriod{10000};

    // The WebSocket hub: each event is sent after each of these delays.
    std::array<std::chrono::milliseconds, 3> broadcastDelays{
        std::chrono::milliseconds(0), std::chrono::milliseconds(300), std::chrono::milliseconds(1200)};
    std::size_t webSocketQueueMessages = 256;
    std::size_t webSocketQueueBytes = 8 * 1024 * 1024;
    std::size_t webSocketMessageLimit = 64 * 1024;
    std::chrono::milliseconds webSocketCloseTimeout{3000};

    // Whether access is reserved to paired devices, and their key; unset: the open protocol, always.
    // Must outlive the service.
    AccessKeyService* accessKeys = nullptr;
    // The clock of the wrong-key count (tests step it by hand); unset: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> accessClock;

    // Where the machine's model name is read.
    std::filesystem::path deviceModelFile = "/sys/devices/virtual/dmi/id/product_name";
};

class ApiServerService;

// The running state for one subscriber: the current state first, then each change. Returned by
// `statusStreamWithInitial`; can be listened to once, from any thread.
class ServerStatusStream {
public:
    // Values, errors and the end are delivered on `deliverOn`, which must outlive the subscription.
    core::Subscription listen(core::Listener<bool> listener, core::IExecutor& deliverOn);

private:
    friend class ApiServerService;
    ServerStatusStream(ApiServerService& service, core::LifetimeToken::Watch alive)
        : service_(&service), alive_(std::move(alive)) {}
    ApiServerService* service_;
    core::LifetimeToken::Watch alive_;
    bool listened_ = false;
};

class ApiServerService {
public:
    ApiServerService(log::ILogRepository& logRepository, IPatientRepository& patientRepository,
                     IMediaRepository& mediaRepository, IUserStatsRepository& userStatsRepository,
                     core::VersionService& versionService, ApiServerConfig config);
    ~ApiServerService();
    ApiServerService(const ApiServerService&) = delete;
    ApiServerService& operator=(const ApiServerService&) = delete;

    // Binds 0.0.0.0 on the configured port and serves; fails with the bind or set-up error.
    boost::asio::awaitable<void> start();
    // Closes every WebSocket connection (all at once, each close handshake bounded by its time-out),
    // then stops taking requests: the listener and the idle HTTP connections are closed, the requests
    // in flight finish for up to `stopGracePeriod` (then their connections are cut, and the log says
    // so). Ends once no handler runs any more, so that nothing it uses may be released under it.
    // Starts and stops run one at a time in the order they were asked for: a stop waiting for its
    // WebSockets to close finishes before a later start or stop looks at the state.
    boost::asio::awaitable<void> stop();
    ServerStatusStream statusStreamWithInitial();

    bool isRunning() const { return server_ != nullptr; }
    // The port the running server listens on; 0 when stopped.
    std::uint16_t boundPort() const;

    // The connections of "/api/ws" and the events sent to them.
    WebSocketHub& webSocketHub();

private:
    friend class ServerStatusStream;

    log::ILogRepository& logRepository_;

    void _setupRoutes(http::Router& router);
    http::HttpMiddleware _corsMiddleware();
    http::HttpMiddleware _errorHandlingMiddleware();
    void _emitStatus(bool running);

    ApiServerConfig config_;
    std::unique_ptr<http::HttpServer> server_;
    std::shared_ptr<http::Router> router_;
    // Serialises start and stop (one key).
    core::KeyedAsyncMutex lifecycle_;
    std::unique_ptr<WebSocketHub> hub_;
    std::unique_ptr<StatusController> statusController_;
    std::unique_ptr<PatientController> patientController_;
    std::unique_ptr<MediaController> mediaController_;
    // Present when `config_.accessKeys` is: checks each request's key before its body is read.
    std::unique_ptr<AccessGuard> accessGuard_;
    core::Broadcast<bool> runningStates_;
    // Per-subscriber forwarders of `runningStates_`, with the subscriber's cancel flag.
    std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, core::Subscription>> statusForwarders_;
    // Expires with the service; posted work checks it before use.
    core::LifetimeToken alive_;
};

} // namespace orvane::api
