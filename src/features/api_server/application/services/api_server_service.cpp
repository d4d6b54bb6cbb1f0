#include "features/api_server/application/services/api_server_service.h"

#include "core/async/spawn.h"
#include "core/errors/errors.h"
#include "core/http/http_server.h"
#include "core/http/route_pattern.h"
#include "core/http/router.h"
#include "core/platform/open_file_limit.h"
#include "features/api_server/application/access/access_guard.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/controllers/media_controller.h"
#include "features/api_server/application/controllers/patient_controller.h"
#include "features/api_server/application/controllers/status_controller.h"
#include "features/api_server/application/http/error_answer.h"
#include "features/api_server/application/websocket/web_socket_hub.h"
#include "features/log/domain/i_log_repository.h"

#include <boost/asio/post.hpp>

#include <stdexcept>
#include <type_traits>

namespace orvane::api {

namespace {

using boost::asio::awaitable;

// Adds a route whose handler is a member function of `controller` taking the request and one string
// per path parameter, in path order. A route given `bodySink` streams its body to the sink it chooses.
template <class Controller, class... Strings>
void addRoute(http::Router& router, Controller& controller, std::string_view method, std::string_view pattern,
              awaitable<http::HttpResponse> (Controller::*handler)(const http::HttpRequest&, Strings...),
              http::Router::BodySinkFor bodySink = {}) {
    static_assert((std::is_same_v<Strings, std::string> && ...), "path parameters are passed as std::string");
    if (http::RoutePattern(pattern).parameterNames().size() != sizeof...(Strings)) {
        throw std::logic_error("Route " + std::string(pattern) + " does not fit its handler's parameters");
    }
    router.add(
        method, pattern,
        [&controller, handler](const http::HttpRequest& request, http::Router::Params& params) {
            return [&]<std::size_t... I>(std::index_sequence<I...>) {
                return (controller.*handler)(request, std::move(params[I])...);
            }
            (std::index_sequence_for<Strings...>{});
        },
        std::move(bodySink));
}

// While access is restricted a browser must also be allowed to send the key's header.
awaitable<http::HttpResponse> corsPreflightAnswer(bool restricted) {
    http::HttpResponse response = http::HttpResponse::empty(200);
    response.headers.add("Access-Control-Allow-Origin", "*");
    response.headers.add("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.headers.add("Access-Control-Allow-Headers",
                         restricted ? "Content-Type, Authorization" : "Content-Type");
    co_return response;
}

} // namespace

// --- ServerStatusStream ---

core::Subscription ServerStatusStream::listen(core::Listener<bool> listener, core::IExecutor& deliverOn) {
    if (listened_) {
        throw core::StateError("Stream has already been listened to.");
    }
    listened_ = true;
    auto active = std::make_shared<std::atomic<bool>>(true);
    ApiServerService* service = service_;
    core::LifetimeToken::Watch alive = alive_;
    // The state is read and the subscription made in one step on the app loop, so no change can
    // slip between the first value and the later ones.
    boost::asio::post(service->config_.appLoop, [service, alive, listener = std::move(listener), active,
                                                 &deliverOn] {
        if (!active->load() || alive.expired()) {
            return;
        }
        const bool running = service->isRunning();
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
        service->statusForwarders_.emplace_back(active, service->runningStates_.listen(forward, deliverOn));
    });
    return core::Subscription(active);
}

// --- ApiServerService ---

ApiServerService::ApiServerService(log::ILogRepository& logRepository, IPatientRepository& patientRepository,
                                   IMediaRepository& mediaRepository,
                                   IUserStatsRepository& userStatsRepository,
                                   core::VersionService& versionService, ApiServerConfig config)
    : logRepository_(logRepository), config_(std::move(config)) {
    WebSocketHubConfig hubConfig;
    hubConfig.broadcastDelays = config_.broadcastDelays;
    hubConfig.limits.maxQueuedMessages = config_.webSocketQueueMessages;
    hubConfig.limits.maxQueuedBytes = config_.webSocketQueueBytes;
    hubConfig.limits.maxIncomingMessage = config_.webSocketMessageLimit;
    hubConfig.limits.handshakeTimeout = config_.webSocketCloseTimeout;
    hub_ = std::make_unique<WebSocketHub>(config_.appLoop, logRepository_, hubConfig);
    statusController_ =
        std::make_unique<StatusController>(logRepository_, userStatsRepository, versionService, *hub_,
                                           config_.accessKeys, config_.deviceModelFile);
    patientController_ = std::make_unique<PatientController>(logRepository_, patientRepository, *hub_);
    mediaController_ =
        std::make_unique<MediaController>(logRepository_, patientRepository, mediaRepository, *hub_,
                                          config_.diskExecutor ? config_.diskExecutor : config_.appLoop);
    if (config_.accessKeys) {
        accessGuard_ =
            std::make_unique<AccessGuard>(*config_.accessKeys, logRepository_, config_.accessClock);
        // A renewal may come from any thread (the settings page); the hub is closed on the app loop.
        config_.accessKeys->onRevocation(
            // The access settings may outlive the service: nothing of it is touched before `alive` is
            // checked.
            [this, appLoop = config_.appLoop, alive = alive_.watch()](std::uint64_t generation) {
                boost::asio::post(appLoop, [this, alive, generation] {
                    if (!alive.expired()) {
                        core::spawnGuarded(config_.appLoop, hub_->closeOpenedBefore(generation));
                    }
                });
            });
    }
}

ApiServerService::~ApiServerService() {
    alive_.expire();
    // The WebSockets are cut before the HTTP connections and the listener.
    hub_.reset();
    if (server_) {
        server_->close();
    }
}

WebSocketHub& ApiServerService::webSocketHub() {
    return *hub_;
}

std::uint16_t ApiServerService::boundPort() const {
    return server_ ? server_->port() : 0;
}

ServerStatusStream ApiServerService::statusStreamWithInitial() {
    return ServerStatusStream(*this, alive_.watch());
}

void ApiServerService::_emitStatus(bool running) {
    std::erase_if(statusForwarders_, [](const auto& forwarder) { return !forwarder.first->load(); });
    runningStates_.emit(running);
}

awaitable<void> ApiServerService::start() {
    auto turn = co_await lifecycle_.lock("lifecycle");
    if (server_) {
        logRepository_.logWarning("[DEBUG] ApiServerService: Server already running");
        co_return;
    }
    try {
        auto router = std::make_shared<http::Router>();
        _setupRoutes(*router);
        http::HttpHandler routing = [router](const http::HttpRequest& request) {
            return router->handle(request);
        };
        http::HttpHandler chain = _corsMiddleware()(_errorHandlingMiddleware()(std::move(routing)));

        http::HttpServerOptions options;
        options.headerLimit = config_.headerLimit;
        options.bodyLimit = config_.bodyLimit;
        options.largestBodyLimit = std::max(config_.bodyLimit, config_.uploadBodyLimit);
        // The route table says which bodies stream, and may be as large as a photograph.
        options.bodyLimitFor = [this, router](const http::HttpRequest& request) {
            return router->streamsBody(request) ? config_.uploadBodyLimit : config_.bodyLimit;
        };
        options.bodySinkFor = [router](const http::HttpRequest& request) {
            return router->bodySinkFor(request);
        };
        options.bodyTooLargeAnswer = &ErrorAnswer::bodyTooLarge;
        options.serverBusyAnswer = &ErrorAnswer::serverBusy;
        if (accessGuard_) {
            options.admission = [this](const http::HttpRequest& request) {
                return accessGuard_->check(request);
            };
        }
        options.idleTimeout = config_.idleTimeout;
        options.minBodyRate = config_.minBodyRate;
        options.bodyRateGrace = config_.bodyRateGrace;
        options.connectionsPerAddress = config_.connectionsPerAddress;
        options.fileExecutor = config_.diskExecutor;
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
        auto server =
            std::make_unique<http::HttpServer>(config_.appLoop, std::move(chain), std::move(options));
        server->listen("0.0.0.0", config_.port);

        router_ = std::move(router);
        server_ = std::move(server);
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
        co_await hub_->closeAll();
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
    if (failure) {
        logRepository_.logException("[DEBUG] ApiServerService: Failed to stop server", failure);
    }
    server_.reset();
    _emitStatus(false);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ApiServerService::_setupRoutes(http::Router& router) {
    StatusController& status = *statusController_;
    PatientController& patients = *patientController_;
    MediaController& media = *mediaController_;
    // An upload's body streams to the place the media controller chooses once its header is read.
    const http::Router::BodySinkFor uploadSink = [&media](const http::HttpRequest& request,
                                                          http::Router::Params& params) {
        return media.uploadSink(request, params[0], params[1]);
    };
    addRoute(router, status, "GET", "/api/status", &StatusController::status);
    addRoute(router, status, "GET", "/api/ws", &StatusController::webSocket);
    addRoute(router, status, "GET", "/api/users/<userId>/stats", &StatusController::userStats);
    addRoute(router, patients, "POST", "/api/users/<userId>", &PatientController::initUser);
    addRoute(router, patients, "GET", "/api/users/<userId>/patients", &PatientController::listPatients);
    addRoute(router, patients, "GET", "/api/users/<userId>/patients/<patientId>",
             &PatientController::getPatient);
    addRoute(router, patients, "POST", "/api/users/<userId>/patients", &PatientController::createPatient);
    addRoute(router, patients, "PUT", "/api/users/<userId>/patients/<patientId>",
             &PatientController::updatePatient);
    addRoute(router, patients, "DELETE", "/api/users/<userId>/patients/<patientId>",
             &PatientController::deletePatient);
    addRoute(router, patients, "POST", "/api/users/<userId>/patients/<patientId>/opened",
             &PatientController::patientOpened);
    addRoute(router, patients, "POST", "/api/users/<userId>/patients/closed",
             &PatientController::patientClosed);
    addRoute(router, media, "GET", "/api/users/<userId>/patients/<patientId>/medias",
             &MediaController::listMedia);
    addRoute(router, media, "POST", "/api/users/<userId>/patients/<patientId>/medias",
             &MediaController::uploadMedia, uploadSink);
    addRoute(router, media, "PUT", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>/edited",
             &MediaController::uploadEditedMedia, uploadSink);
    addRoute(router, media, "DELETE", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>",
             &MediaController::deleteMedia);
    addRoute(router, media, "GET", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>/thumbnail",
             &MediaController::thumbnail);
    addRoute(router, media, "GET", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>/preview",
             &MediaController::preview);
    addRoute(router, media, "GET", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>/raw",
             &MediaController::raw);
}

http::HttpMiddleware ApiServerService::_corsMiddleware() {
    return [this](http::HttpHandler inner) -> http::HttpHandler {
        return [this,
                inner = std::move(inner)](const http::HttpRequest& request) -> awaitable<http::HttpResponse> {
            if (request.method == "OPTIONS") {
                return corsPreflightAnswer(config_.accessKeys && config_.accessKeys->isRestricted());
            }
            return inner(request);
        };
    };
}

http::HttpMiddleware ApiServerService::_errorHandlingMiddleware() {
    return [this](http::HttpHandler inner) -> http::HttpHandler {
        return [this,
                inner = std::move(inner)](const http::HttpRequest& request) -> awaitable<http::HttpResponse> {
            std::exception_ptr failure;
            try {
                // A WebSocket take-over is an ordinary answer here and passes through untouched.
                co_return co_await inner(request);
            } catch (...) {
                failure = std::current_exception();
            }
            logRepository_.logException("[DEBUG] ApiServerService: Unhandled error", failure);
            co_return ErrorAnswer::make(ApiErrorCode::internalError, "Internal server error");
        };
    };
}

} // namespace orvane::api
