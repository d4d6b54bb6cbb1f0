#pragma once
// The HTTP API of the server: starts and stops the listening server, builds the routing table behind
// a CORS layer and an error layer, answers "/api/status", owns the WebSocket hub of "/api/ws" (open
// connections per user, change events pushed to them) and publishes whether the server runs.
//
// Endpoint handlers are member functions. They are defined by group in separate source files
// (api_server_service_<group>_handlers.cpp) and registered with one line each in `_setupRoutes`; the
// hub's work is done by its own class, WebSocketHub, behind the names in api_server_service_hub.cpp.
// Everything here runs on the app loop, except `statusStreamWithInitial`, which any thread may use.
//
// Note for handler code (GCC12-WORKAROUND: coroutine temporaries): g++ 12 destroys twice a temporary
// made by brace-initialisation or by a conversion (a lambda turned into std::function) when it is passed
// by value to a coroutine inside a co_await expression. Name such arguments first
// (`auto handler = ...; co_await f(handler);`).
#include "core/api_port.h"
#include "core/async/broadcast.h"
#include "core/async/keyed_async_mutex.h"
#include "core/async/lifetime_token.h"
#include "features/api_server/application/http/http_handler.h"
#include "features/api_server/application/http/http_request.h"
#include "features/api_server/application/http/http_response.h"
#include "features/api_server/domain/entities/entities.h"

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

namespace orvane::api {

class AccessGuard;
class AccessKeyService;
class IPatientRepository;
class IMediaRepository;
class IUserStatsRepository;
class BodySink;
class HttpServer;
class Router;
struct RequestNames;
struct RouteFailures;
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
    virtual ~ApiServerService();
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

    // The machine's model name, trimmed; nothing when it cannot be read or is empty.
    boost::asio::awaitable<std::optional<std::string>> getDeviceModel();

    // The connections of "/api/ws" and the events sent to them.
    WebSocketHub& webSocketHub();

    // --- Shared answers ---
    // The JSON text of an error envelope.
    static std::string _errorResponse(ApiErrorCode code, const std::string& message);
    // 404 USER_NOT_FOUND "User folder not found: <userId>".
    static HttpResponse _userNotFoundResponse(const std::string& userId);

protected:
    // --- User and patient handlers (api_server_service_patient_handlers.cpp) ---
    // Path parameters arrive as they stand in the path; each handler decodes the user id itself and
    // answers its own failures (protected so that tests can call a handler directly on the loop).
    boost::asio::awaitable<HttpResponse> _handleGetPatientStats(const HttpRequest& request,
                                                                std::string userId);
    boost::asio::awaitable<HttpResponse> _handleInitUser(const HttpRequest& request, std::string userId);
    boost::asio::awaitable<HttpResponse> _handleGetAllPatients(const HttpRequest& request,
                                                               std::string userId);
    boost::asio::awaitable<HttpResponse> _handleGetPatient(const HttpRequest& request, std::string userId,
                                                           std::string patientId);
    boost::asio::awaitable<HttpResponse> _handleCreatePatient(const HttpRequest& request, std::string userId);
    boost::asio::awaitable<HttpResponse> _handleUpdatePatient(const HttpRequest& request, std::string userId,
                                                              std::string patientId);
    boost::asio::awaitable<HttpResponse> _handleDeletePatient(const HttpRequest& request, std::string userId,
                                                              std::string patientId);
    boost::asio::awaitable<HttpResponse> _handlePatientOpened(const HttpRequest& request, std::string userId,
                                                              std::string patientId);
    boost::asio::awaitable<HttpResponse> _handlePatientClosed(const HttpRequest& request, std::string userId);

    // --- Media fetch handlers (api_server_service_media_handlers.cpp); protected so that tests can
    // see the answer a handler gives before the server sends it.
    boost::asio::awaitable<HttpResponse> _handleGetThumbnail(const HttpRequest& request, std::string userId,
                                                             std::string patientId, std::string mediaId);
    boost::asio::awaitable<HttpResponse> _handleGetPreview(const HttpRequest& request, std::string userId,
                                                           std::string patientId, std::string mediaId);
    boost::asio::awaitable<HttpResponse> _handleGetRaw(const HttpRequest& request, std::string userId,
                                                       std::string patientId, std::string mediaId);

private:
    friend class ServerStatusStream;

    log::ILogRepository& logRepository_;
    IPatientRepository& patientRepository_;
    IMediaRepository& mediaRepository_;
    IUserStatsRepository& userStatsRepository_;
    core::VersionService& versionService_;

    void _setupRoutes(Router& router);
    HttpMiddleware _corsMiddleware();
    HttpMiddleware _errorHandlingMiddleware();
    std::uint64_t _bodyLimitFor(const HttpRequest& request) const;
    // An upload's body goes to a StreamedUpload staging it out of the patient's folder, or, when the
    // user folder or the patient is missing, to a RefusedUpload that drops it; other bodies, and uploads
    // whose form type or staging place cannot be had from the header, are held in memory.
    boost::asio::awaitable<std::shared_ptr<BodySink>> _uploadSinkFor(const HttpRequest& request);
    void _emitStatus(bool running);

    // What a handler does for its request, as a coroutine that may throw.
    using HandlerBody = std::function<boost::asio::awaitable<HttpResponse>()>;
    // Runs a handler's body; a failure is logged under the handler's log message and answered as the
    // route says, for what `names` holds by then. GCC12-WORKAROUND: coroutine temporaries. The body is
    // named by the handler and taken by reference.
    boost::asio::awaitable<HttpResponse> _answered(const HandlerBody& body, std::string_view logMessage,
                                                   const RouteFailures& route, const RequestNames& names);

    // --- Endpoint handlers ---
    boost::asio::awaitable<HttpResponse> _handleStatus(const HttpRequest& request);
    boost::asio::awaitable<HttpResponse> _handleWebSocket(const HttpRequest& request);
    // User, patient and media handlers are declared here and defined in their own source files.

    // --- Media handlers (api_server_service_media_handlers.cpp) ---
    boost::asio::awaitable<HttpResponse> _handleGetMedia(const HttpRequest& request, std::string userId,
                                                         std::string patientId);
    boost::asio::awaitable<HttpResponse> _handleUploadMedia(const HttpRequest& request, std::string userId,
                                                            std::string patientId);
    boost::asio::awaitable<HttpResponse> _handleUploadEditedMedia(const HttpRequest& request,
                                                                  std::string userId, std::string patientId,
                                                                  std::string mediaId);
    boost::asio::awaitable<HttpResponse> _handleDeleteMedia(const HttpRequest& request, std::string userId,
                                                            std::string patientId, std::string mediaId);
    // An upload request's device id and form, or the 400 that refuses it; defined with the handlers.
    struct ReceivedUpload;
    ReceivedUpload _readUpload(const HttpRequest& request, bool needsNameAndType) const;
    // Tells the user's devices, under `eventType`, that `media` of the patient is stored (the event
    // carries the patient as it now is), and answers with the media.
    boost::asio::awaitable<HttpResponse> _announceStoredMedia(const char* eventType,
                                                              const RequestNames& names, MediaEntity media,
                                                              std::optional<std::string> deviceId);
    // One of the routes that answer a media's bytes (thumbnail, preview, raw); defined with the handlers.
    struct MediaBytesRoute;
    // Opens the file the route names and answers it (validators, conditional GETs, ranges where the
    // route allows them), the 404 naming what is missing, or the route's logged 500.
    boost::asio::awaitable<HttpResponse>
    _serveMediaBytes(const MediaBytesRoute& route, const HttpRequest& request, const std::string& userId,
                     const std::string& patientId, const std::string& mediaId);

    // --- WebSocket hub (api_server_service_hub.cpp): each hands the work to `hub_` ---
    // Sends the event to the user's connections now and after the configured delays.
    void _broadcastEvent(WebSocketEventEntity event, const std::string& userId);
    void _broadcastMessageToUserConnections(const std::shared_ptr<const std::string>& message,
                                            const std::string& userId);
    // The request's "deviceId" query parameter percent-decoded once more; nothing when absent or empty.
    std::optional<std::string> _extractDeviceId(const HttpRequest& request) const;
    std::size_t _connectionCount(const std::string& userId) const;
    bool _hasConnectionEntry(const std::string& userId) const;
    boost::asio::awaitable<void> _closeAllWebSockets();

    ApiServerConfig config_;
    std::unique_ptr<HttpServer> server_;
    std::shared_ptr<Router> router_;
    // Serialises start and stop (one key).
    core::KeyedAsyncMutex lifecycle_;
    std::unique_ptr<WebSocketHub> hub_;
    // Present when `config_.accessKeys` is: checks each request's key before its body is read.
    std::unique_ptr<AccessGuard> accessGuard_;
    core::Broadcast<bool> statusController;
    // Per-subscriber forwarders of `statusController`, with the subscriber's cancel flag.
    std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, core::Subscription>> statusForwarders_;
    // Expires with the service; posted work checks it before use.
    core::LifetimeToken alive_;
};

} // namespace orvane::api
