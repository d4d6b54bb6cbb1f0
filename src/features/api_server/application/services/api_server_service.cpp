/*
 * Runs the application's HTTP API. start builds a router from the member handlers and wraps it in
 * the error and CORS middleware. It then opens an HttpServer with limits, per-request upload sinks
 * and the optional access check. stop closes the WebSockets and then shuts the server down. Both
 * run under one lifecycle lock and report running or stopped through statusController.
 * ServerStatusStream relays that status to its single listener, starting with the state at the
 * moment of subscribing. alive_ is expired on destruction, so callbacks still queued find the
 * service gone and do nothing.
 */
#include "features/api_server/application/services/api_server_service.h"

#include "core/async/spawn.h"
#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/platform/open_file_limit.h"
#include "core/text/ascii.h"
#include "core/text/percent_decoding.h"
#include "features/api_server/application/access/access_guard.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/http/error_answer.h"
#include "features/api_server/application/http/http_server.h"
#include "features/api_server/application/http/multipart_reader.h"
#include "features/api_server/application/http/route_failures.h"
#include "features/api_server/application/http/router.h"
#include "features/api_server/application/upload/refused_upload.h"
#include "features/api_server/application/upload/streamed_upload.h"
#include "features/api_server/application/websocket/web_socket_hub.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "features/log/domain/i_log_repository.h"

#include <boost/asio/post.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace orvane::api {

namespace {

using boost::asio::awaitable;

// Adds a route whose handler is a member function taking the request and one string per path
// parameter, in path order.
template <class... Strings>
void addRoute(Router& router, ApiServerService& service, std::string_view method, std::string_view pattern,
              awaitable<HttpResponse> (ApiServerService::*handler)(const HttpRequest&, Strings...)) {
    // Each handler parameter must be a std::string taken by value, so the moved-out path
    // parameters bind to it directly.
    static_assert((std::is_same_v<Strings, std::string> && ...), "path parameters are passed as std::string");
    // A pattern whose parameter count differs from the handler's throws std::logic_error during
    // _setupRoutes, which start catches, logs and rethrows. Because of this check, the indices
    // expanded below equal the pattern's parameter count.
    if (RoutePattern(pattern).parameterNames().size() != sizeof...(Strings)) {
        throw std::logic_error("Route " + std::string(pattern) + " does not fit its handler's parameters");
    }
    // The service is captured by reference and the member pointer by value; the route calls into
    // the service for as long as the router lives.
    router.add(method, pattern, [&service, handler](const HttpRequest& request, Router::Params& params) {
        // The template lambda is called at once and expands to one argument per parameter. With
        // two strings the call becomes handler(request, std::move(params[0]),
        // std::move(params[1])).
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (service.*handler)(request, std::move(params[I])...);
        }
        (std::index_sequence_for<Strings...>{});
    });
}

// While access is restricted a browser must also be allowed to send the key's header.
awaitable<HttpResponse> corsPreflightAnswer(bool restricted) {
    // A preflight gets 200 with no body and allows every origin.
    HttpResponse response = HttpResponse::empty(200);
    response.headers.add("Access-Control-Allow-Origin", "*");
    response.headers.add("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.headers.add("Access-Control-Allow-Headers",
                         restricted ? "Content-Type, Authorization" : "Content-Type");
    co_return response;
}

// The upload routes, whose bodies may be as large as a photograph.
const RoutePattern& mediaUploadPattern() {
    // Each function-local static pattern is built once, on first use, and is then shared by the
    // body-limit and sink lookups.
    static const RoutePattern pattern("/api/users/<userId>/patients/<patientId>/medias");
    return pattern;
}
const RoutePattern& editedUploadPattern() {
    static const RoutePattern pattern("/api/users/<userId>/patients/<patientId>/medias/<mediaId>/edited");
    return pattern;
}

// Whether the request goes to an upload route; its path parameters (user id first, then patient id)
// into `params` when it does.
bool isUploadRoute(const HttpRequest& request, std::vector<std::string>* params = nullptr) {
    // The method is compared case-insensitively, as the router does. The PUT pattern holds a third
    // parameter, the media id, after the user and patient ids.
    return (core::equalsIgnoreCase(request.method, "POST") &&
            mediaUploadPattern().match(request.path, params)) ||
           (core::equalsIgnoreCase(request.method, "PUT") &&
            editedUploadPattern().match(request.path, params));
}

} // namespace

// --- ServerStatusStream ---

core::Subscription ServerStatusStream::listen(core::Listener<bool> listener, core::IExecutor& deliverOn) {
    // Only one listener is allowed per stream; a second call to listen throws StateError.
    if (listened_) {
        throw core::StateError("Stream has already been listened to.");
    }
    listened_ = true;
    // The flag is shared by the posted step and the forwarder, and is handed to the returned
    // subscription. Once it is false, nothing more is delivered.
    auto active = std::make_shared<std::atomic<bool>>(true);
    ApiServerService* service = service_;
    // Copies of the service pointer and its lifetime watch let the posted step check that the
    // service still exists before using it.
    core::LifetimeToken::Watch alive = alive_;
    // The state is read and the subscription made in one step on the app loop, so no change can
    // slip between the first value and the later ones.
    boost::asio::post(service->config_.appLoop, [service, alive, listener = std::move(listener), active,
                                                 &deliverOn] {
        // A subscription cancelled, or a service destroyed, before this step runs leaves nothing
        // registered.
        if (!active->load() || alive.expired()) {
            return;
        }
        const bool running = service->isRunning();
        // The first value goes through deliverOn like every later one. deliverOn is captured by
        // reference, so it must stay alive until the posted step has run.
        deliverOn.post([listener, running, active] {
            if (active->load() && listener.onData) {
                listener.onData(running);
            }
        });
        core::Listener<bool> forward{[listener, active](const bool& value) {
                                         if (active->load() && listener.onData) {
                                             listener.onData(value);
                                         }
                                     },
                                     [listener, active](std::exception_ptr error) {
                                         if (active->load() && listener.onError) {
                                             listener.onError(error);
                                         }
                                     },
                                     [listener, active] {
                                         if (active->load() && listener.onDone) {
                                             listener.onDone();
                                         }
                                     }};
        // The forwarder is stored together with its flag so that _emitStatus can erase it once the
        // flag goes false.
        service->statusForwarders_.emplace_back(active, service->statusController.listen(forward, deliverOn));
    });
    return core::Subscription(active);
}

// --- ApiServerService ---

ApiServerService::ApiServerService(log::ILogRepository& logRepository, IPatientRepository& patientRepository,
                                   IMediaRepository& mediaRepository,
                                   IUserStatsRepository& userStatsRepository,
                                   core::VersionService& versionService, ApiServerConfig config)
    : logRepository_(logRepository), patientRepository_(patientRepository), mediaRepository_(mediaRepository),
      userStatsRepository_(userStatsRepository), versionService_(versionService), config_(std::move(config)) {
    // The hub's queue, message-size and handshake limits all come from the service config.
    WebSocketHubConfig hubConfig;
    hubConfig.broadcastDelays = config_.broadcastDelays;
    hubConfig.limits.maxQueuedMessages = config_.webSocketQueueMessages;
    hubConfig.limits.maxQueuedBytes = config_.webSocketQueueBytes;
    hubConfig.limits.maxIncomingMessage = config_.webSocketMessageLimit;
    hubConfig.limits.handshakeTimeout = config_.webSocketCloseTimeout;
    hub_ = std::make_unique<WebSocketHub>(config_.appLoop, logRepository_, hubConfig);
    // Without access keys there is no guard, and start then sets no admission check.
    if (config_.accessKeys) {
        accessGuard_ =
            std::make_unique<AccessGuard>(*config_.accessKeys, logRepository_, config_.accessClock);
        // A renewal may come from any thread (the settings page); the hub is closed on the app loop.
        config_.accessKeys->onRevocation(
            // The access settings may outlive the service: nothing of it is touched before `alive` is
            // checked.
            [this, appLoop = config_.appLoop, alive = alive_.watch()](std::uint64_t generation) {
                // Checking alive inside the posted step also covers a service destroyed between
                // the post and the run. closeOpenedBefore then runs guarded on the app loop with
                // the revoked generation.
                boost::asio::post(appLoop, [this, alive, generation] {
                    if (!alive.expired()) {
                        core::spawnGuarded(config_.appLoop, hub_->closeOpenedBefore(generation));
                    }
                });
            });
    }
}

ApiServerService::~ApiServerService() {
    // Expiring first makes every step still queued on the app loop, and every status stream, do
    // nothing from here on.
    alive_.expire();
    // The WebSockets are cut before the HTTP connections and the listener.
    hub_.reset();
    if (server_) {
        server_->close();
    }
}

// hub_ is created in the constructor and reset only in the destructor, so the reference stays
// valid while the service exists.
WebSocketHub& ApiServerService::webSocketHub() {
    return *hub_;
}

std::uint16_t ApiServerService::boundPort() const {
    // The port is 0 while the server is not running.
    return server_ ? server_->port() : 0;
}

ServerStatusStream ApiServerService::statusStreamWithInitial() {
    // The stream refers to this service and carries a watch on its lifetime.
    return ServerStatusStream(*this, alive_.watch());
}

void ApiServerService::_emitStatus(bool running) {
    // Forwarders of cancelled subscriptions are dropped before each emit, so the list holds only
    // live listeners.
    std::erase_if(statusForwarders_, [](const auto& forwarder) { return !forwarder.first->load(); });
    statusController.emit(running);
}

awaitable<void> ApiServerService::start() {
    // The lifecycle lock serializes start and stop; a start while the server is already running
    // only logs a warning.
    auto turn = co_await lifecycle_.lock("lifecycle");
    if (server_) {
        logRepository_.logWarning("[DEBUG] ApiServerService: Server already running");
        co_return;
    }
    try {
        auto router = std::make_shared<Router>();
        _setupRoutes(*router);
        HttpHandler routing = [router](const HttpRequest& request) {
            return router->handle(request);
        };
        // CORS wraps the error handling, which wraps the router. An OPTIONS request is therefore
        // answered before any route is looked up, and a throwing handler becomes a 500.
        HttpHandler chain = _corsMiddleware()(_errorHandlingMiddleware()(std::move(routing)));

        HttpServerOptions options;
        options.headerLimit = config_.headerLimit;
        options.bodyLimit = config_.bodyLimit;
        // The server needs the largest limit any request may get. For example, a bodyLimit of 1
        // MiB and an uploadBodyLimit of 50 MiB give 50 MiB.
        options.largestBodyLimit = std::max(config_.bodyLimit, config_.uploadBodyLimit);
        // The server calls back into this service for each request's body limit and body sink.
        // These callbacks capture this, and the server is owned and closed by the service.
        options.bodyLimitFor = [this](const HttpRequest& request) {
            return _bodyLimitFor(request);
        };
        options.bodySinkFor = [this](const HttpRequest& request) {
            return _uploadSinkFor(request);
        };
        if (accessGuard_) {
            // Each request passes through accessGuard_->check; the guard exists only when access
            // keys are configured.
            options.admission = [this](const HttpRequest& request) {
                return accessGuard_->check(request);
            };
        }
        options.idleTimeout = config_.idleTimeout;
        options.minBodyRate = config_.minBodyRate;
        options.bodyRateGrace = config_.bodyRateGrace;
        options.connectionsPerAddress = config_.connectionsPerAddress;
        options.fileExecutor = config_.diskExecutor;
        // A configured limit of 0 means the limit is derived from the process's open file limit.
        options.connectionLimit = config_.connectionLimit != 0
                                      ? config_.connectionLimit
                                      : core::connectionLimitFor(core::openFileLimit());
        options.onConnectionLimit = [this](std::size_t limit, std::size_t refused) {
            std::string notice = "[DEBUG] ApiServerService: Connection limit of " + std::to_string(limit) +
                                 " reached, refusing new connections";
            if (refused > 0) {
                notice += " (" + std::to_string(refused) + " refused since the last notice)";
            }
            logRepository_.logWarning(notice);
        };
        options.onUnexpectedError = [this](const std::string& where, std::exception_ptr error) {
            logRepository_.logException("[DEBUG] ApiServerService: " + where, error);
        };
        options.onAddressLimit = [this](const std::string& address, std::size_t limit, std::size_t refused) {
            std::string notice = "[DEBUG] ApiServerService: Connection limit of " + std::to_string(limit) +
                                 " per address reached by " + address + ", refusing its new connections";
            if (refused > 0) {
                notice += " (" + std::to_string(refused) + " refused since the last notice)";
            }
            logRepository_.logWarning(notice);
        };
        // Bodies go out as they are: this server never compresses.
        auto server = std::make_unique<HttpServer>(config_.appLoop, std::move(chain), std::move(options));
        // router_ and server_ are assigned only after listen returns. A throw here therefore
        // leaves the service stopped, and the catch logs the failure and rethrows it.
        server->listen("0.0.0.0", config_.port);

        router_ = std::move(router);
        server_ = std::move(server);
        // The hub opens and true is emitted only once the server is listening.
        hub_->open();
        logRepository_.logInfo("[DEBUG] ApiServerService: Server started on port " +
                               std::to_string(server_->port()));
        _emitStatus(true);
    } catch (...) {
        logRepository_.logException("[DEBUG] ApiServerService: Failed to start server",
                                    std::current_exception());
        throw;
    }
}

awaitable<void> ApiServerService::stop() {
    auto turn = co_await lifecycle_.lock("lifecycle");
    if (!server_) {
        logRepository_.logWarning("[DEBUG] ApiServerService: Server not running");
        co_return;
    }
    std::exception_ptr failure;
    try {
        // The WebSockets close first, before the grace period for the HTTP requests starts.
        co_await _closeAllWebSockets();
        // Said when it happens: the handlers of the cut requests may still take a while to end.
        const std::function<void(std::size_t)> onCut = [this](std::size_t cut) {
            logRepository_.logWarning("[DEBUG] ApiServerService: Stop: " + std::to_string(cut) +
                                      " request(s) still in flight after " +
                                      std::to_string(config_.stopGracePeriod.count()) +
                                      " ms, their connections cut");
        };
        co_await server_->shutDown(config_.stopGracePeriod, onCut);
        logRepository_.logInfo("[DEBUG] ApiServerService: Server stopped");
    } catch (...) {
        failure = std::current_exception();
    }
    // The service counts as stopped even when stopping failed: server_ is reset and false is
    // emitted before the failure is rethrown.
    if (failure) {
        logRepository_.logException("[DEBUG] ApiServerService: Failed to stop server", failure);
    }
    server_.reset();
    _emitStatus(false);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Routes are matched in this order, and each GET added here also answers HEAD.
void ApiServerService::_setupRoutes(Router& router) {
    addRoute(router, *this, "GET", "/api/status", &ApiServerService::_handleStatus);
    addRoute(router, *this, "GET", "/api/ws", &ApiServerService::_handleWebSocket);
    addRoute(router, *this, "GET", "/api/users/<userId>/stats", &ApiServerService::_handleGetPatientStats);
    addRoute(router, *this, "POST", "/api/users/<userId>", &ApiServerService::_handleInitUser);
    addRoute(router, *this, "GET", "/api/users/<userId>/patients", &ApiServerService::_handleGetAllPatients);
    addRoute(router, *this, "GET", "/api/users/<userId>/patients/<patientId>",
             &ApiServerService::_handleGetPatient);
    addRoute(router, *this, "POST", "/api/users/<userId>/patients", &ApiServerService::_handleCreatePatient);
    addRoute(router, *this, "PUT", "/api/users/<userId>/patients/<patientId>",
             &ApiServerService::_handleUpdatePatient);
    addRoute(router, *this, "DELETE", "/api/users/<userId>/patients/<patientId>",
             &ApiServerService::_handleDeletePatient);
    addRoute(router, *this, "POST", "/api/users/<userId>/patients/<patientId>/opened",
             &ApiServerService::_handlePatientOpened);
    addRoute(router, *this, "POST", "/api/users/<userId>/patients/closed",
             &ApiServerService::_handlePatientClosed);
    addRoute(router, *this, "GET", "/api/users/<userId>/patients/<patientId>/medias",
             &ApiServerService::_handleGetMedia);
    addRoute(router, *this, "POST", "/api/users/<userId>/patients/<patientId>/medias",
             &ApiServerService::_handleUploadMedia);
    addRoute(router, *this, "PUT", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>/edited",
             &ApiServerService::_handleUploadEditedMedia);
    addRoute(router, *this, "DELETE", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>",
             &ApiServerService::_handleDeleteMedia);
    addRoute(router, *this, "GET", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>/thumbnail",
             &ApiServerService::_handleGetThumbnail);
    addRoute(router, *this, "GET", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>/preview",
             &ApiServerService::_handleGetPreview);
    addRoute(router, *this, "GET", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>/raw",
             &ApiServerService::_handleGetRaw);
}

HttpMiddleware ApiServerService::_corsMiddleware() {
    return [this](HttpHandler inner) -> HttpHandler {
        return [this, inner = std::move(inner)](const HttpRequest& request) -> awaitable<HttpResponse> {
            // Only the exact upper-case "OPTIONS" is caught here. Other spellings reach the
            // router, which compares methods case-insensitively.
            if (request.method == "OPTIONS") {
                // The restriction is read for each preflight, so a change of the access settings
                // applies at once.
                return corsPreflightAnswer(config_.accessKeys && config_.accessKeys->isRestricted());
            }
            return inner(request);
        };
    };
}

HttpMiddleware ApiServerService::_errorHandlingMiddleware() {
    return [this](HttpHandler inner) -> HttpHandler {
        return [this, inner = std::move(inner)](const HttpRequest& request) -> awaitable<HttpResponse> {
            std::exception_ptr failure;
            try {
                // A WebSocket take-over is an ordinary answer here and passes through untouched.
                co_return co_await inner(request);
            } catch (...) {
                failure = std::current_exception();
            }
            // The failure is logged and answered outside the catch block, and the client gets a
            // fixed text, never the exception's message.
            logRepository_.logException("[DEBUG] ApiServerService: Unhandled error", failure);
            co_return ErrorAnswer::make(ApiErrorCode::internalError, "Internal server error");
        };
    };
}

std::uint64_t ApiServerService::_bodyLimitFor(const HttpRequest& request) const {
    // The server calls this to pick the limit for each request; every route other than the two
    // upload routes keeps bodyLimit.
    if (isUploadRoute(request)) {
        return config_.uploadBodyLimit;
    }
    return config_.bodyLimit;
}

awaitable<std::shared_ptr<BodySink>> ApiServerService::_uploadSinkFor(const HttpRequest& request) {
    std::vector<std::string> params;
    // params is filled only on upload routes. params[0] and params[1] are read below only after a
    // boundary was found, which requires upload.
    const bool upload = isUploadRoute(request, &params);
    std::optional<std::string> boundary;
    std::string userId;
    try {
        if (upload) {
            // A failure to get a boundary or to decode the user id lands in the catch below.
            boundary = MultipartReader::boundaryOf(request.headers.get("content-type"));
            userId = core::percentDecode(params[0]);
        }
    } catch (...) {
        boundary.reset(); // the handler refuses this request whatever its body holds
        logRepository_.logWarning(
            "[DEBUG] ApiServerService: Upload request unusable, its body is not streamed: " +
            core::describeError(std::current_exception()));
    }
    // Non-upload requests and unusable uploads get a null sink.
    if (!boundary) {
        co_return nullptr;
    }
    std::optional<std::filesystem::path> folder;
    std::exception_ptr missing;
    // Only NotFoundError is caught here; any other failure of stagingFolder propagates out of this
    // coroutine.
    try {
        // The user id is percent-decoded, while the patient id is passed as received.
        folder = co_await mediaRepository_.stagingFolder(userId, params[1]);
    } catch (const core::NotFoundError&) {
        missing = std::current_exception();
    }
    if (missing) {
        // Nothing the body holds could be stored: it is dropped as it arrives, and the handler
        // answers the 404 (at once to a client that waits for "100 Continue").
        co_return std::make_shared<RefusedUpload>(std::move(missing));
    }
    if (!folder) {
        co_return nullptr;
    }
    // File writes go to the disk executor when one is configured, and otherwise to the app loop.
    auto disk = config_.diskExecutor ? config_.diskExecutor : config_.appLoop;
    co_return std::make_shared<StreamedUpload>(std::move(*boundary), std::move(*folder), std::move(disk));
}

std::string ApiServerService::_errorResponse(ApiErrorCode code, const std::string& message) {
    // Returns only the error body text, not a whole response.
    return errorBody(code, message);
}

HttpResponse ApiServerService::_userNotFoundResponse(const std::string& userId) {
    return ErrorAnswer::userNotFound(userId);
}

// Works like answered in route_failures: the body's failure is logged under logMessage through
// this service's repository and turned into the route's answer for names.
awaitable<HttpResponse> ApiServerService::_answered(const HandlerBody& body, std::string_view logMessage,
                                                    const RouteFailures& route, const RequestNames& names) {
    std::exception_ptr failure;
    try {
        co_return co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException(std::string(logMessage), failure);
    co_return route.answer(failure, names);
}

awaitable<HttpResponse> ApiServerService::_handleStatus(const HttpRequest&) {
    try {
        // Any throw while building the status body is logged and answered with the generic 500
        // below.
        co_return HttpResponse::json(200, toJsonText(ServerStatusEntity{"ok"}.toJson()));
    } catch (...) {
        logRepository_.logException("[DEBUG] ApiServerService: Error in /api/status",
                                    std::current_exception());
    }
    co_return ErrorAnswer::make(ApiErrorCode::internalError, "Internal server error");
}

awaitable<std::optional<std::string>> ApiServerService::getDeviceModel() {
    // A missing or unreadable file gives nullopt, and the file is read synchronously even though
    // this is a coroutine.
    std::ifstream in(config_.deviceModelFile);
    if (!in) {
        co_return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string model = text.str();
    // The whole file is read and trimmed of ASCII whitespace, so a model file holding only a
    // newline gives nullopt.
    const std::string_view name = core::trimmed(model, core::kAsciiWhitespace);
    if (name.empty()) {
        co_return std::nullopt;
    }
    co_return std::string(name);
}

} // namespace orvane::api
