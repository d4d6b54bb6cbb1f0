// The hub's upgrade answer, connection sets, ping answers and timed event sends.
#include "features/api_server/application/websocket/web_socket_hub.h"

#include "core/async/spawn.h"
#include "core/errors/errors.h"
#include "core/http/upgraded_connection.h"
#include "core/text/ascii.h"
#include "core/text/percent_decoding.h"
#include "features/log/domain/i_log_repository.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

namespace orvane::api {

namespace {

using boost::asio::awaitable;

// Replaces the five HTML-special characters so the text is shown as written; for example, "a<b"
// becomes "a&lt;b".
std::string escapeHtml(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

http::HttpResponse htmlPage(int status, std::string_view title, std::string_view message) {
    std::string page = "<!doctype html>\n<html>\n<head><title>" + escapeHtml(title) +
                       "</title></head>\n<body>\n<h1>" + escapeHtml(title) + "</h1>\n<p>" +
                       escapeHtml(message) + "</p>\n</body>\n</html>\n";
    return http::HttpResponse::html(status, std::move(page));
}

http::HttpResponse notAWebSocket() {
    return htmlPage(404, "404 Not Found", "Only WebSocket connections are supported.");
}

http::HttpResponse badUpgrade(const std::string& complaint) {
    return htmlPage(400, "400 Bad Request", "Invalid WebSocket upgrade request: " + complaint);
}

// Case-insensitive search of a comma-separated header value, with each item trimmed. For example,
// "keep-alive, Upgrade" holds "upgrade"; an empty item never matches a non-empty token.
bool hasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        if (core::equalsIgnoreCase(core::trimmed(item), token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Why a client message cannot be read as {"type": <string>, ...}, or nothing when it can.
std::optional<std::string> messageProblem(std::string_view message, bool isText, std::string& type) {
    // `type` is written only when the message passes every check.
    if (!isText) {
        return "FormatException: binary messages are not supported";
    }
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(message, ec);
    if (ec) {
        return "FormatException: " + ec.message();
    }
    const boost::json::object* object = value.if_object();
    if (!object) {
        return "FormatException: the message is not a JSON object";
    }
    const boost::json::value* typeValue = object->if_contains("type");
    if (!typeValue || !typeValue->is_string()) {
        return "FormatException: \"type\" is not a string";
    }
    // Copied out because the parsed value is local to this call.
    type = std::string(typeValue->get_string());
    return std::nullopt;
}

const std::shared_ptr<const std::string>& pongMessage() {
    // Built once and shared by every pong, so queuing it on a connection copies only the pointer,
    // not the text.
    static const auto pong = std::make_shared<const std::string>(R"({"type":"pong"})");
    return pong;
}

// The refusal of a request that is no valid WebSocket upgrade, or nothing when it is one.
std::optional<http::HttpResponse> refuseWebSocketUpgrade(const http::HttpRequest& request) {
    // The checks run in this order. A non-GET request, or one without the Upgrade token and a
    // websocket header, is a 404 before the version or key is looked at. A missing version is a
    // 400, and a version other than 13 is a 404.
    if (request.method != "GET") {
        return notAWebSocket();
    }
    auto connection = request.headers.get("Connection");
    if (!connection || !hasToken(*connection, "upgrade")) {
        return notAWebSocket();
    }
    auto upgrade = request.headers.get("Upgrade");
    if (!upgrade || !core::equalsIgnoreCase(*upgrade, "websocket")) {
        return notAWebSocket();
    }
    auto version = request.headers.get("Sec-WebSocket-Version");
    if (!version) {
        return badUpgrade("missing Sec-WebSocket-Version header.");
    }
    if (*version != "13") {
        return notAWebSocket();
    }
    if (request.version != 11) {
        // request.version holds major times ten plus minor: 10 is shown as "1.0" and 20 as "2.0".
        return badUpgrade("unexpected HTTP version \"" + std::to_string(request.version / 10) + "." +
                          std::to_string(request.version % 10) + "\".");
    }
    if (!request.headers.get("Sec-WebSocket-Key")) {
        return badUpgrade("missing Sec-WebSocket-Key header.");
    }
    return std::nullopt;
}

} // namespace

WebSocketHub::WebSocketHub(boost::asio::any_io_executor appLoop, log::ILogRepository& logRepository,
                           WebSocketHubConfig config)
    : appLoop_(std::move(appLoop)), logRepository_(logRepository), config_(config) {
    // Held through a shared_ptr so the const lambda can advance the one generator's state on each
    // call.
    uuidGenerator = [generator = std::make_shared<boost::uuids::random_generator>()] {
        return boost::uuids::to_string((*generator)());
    };
}

WebSocketHub::~WebSocketHub() {
    // Expired before the aborts, so readers, timers and close callbacks that resume later see the
    // hub gone and use none of its members.
    alive_.expire();
    for (auto& [userId, connections] : connectionsByUser_) {
        for (auto& connection : connections) {
            connection->abort();
        }
    }
}

http::HttpResponse WebSocketHub::answerUpgrade(const http::HttpRequest& request,
                                               std::uint64_t accessGeneration) {
    auto rawUserId = request.queryParameter("userId");
    if (!rawUserId || rawUserId->empty()) {
        return http::HttpResponse::text(400, "userId query parameter is required");
    }
    // The query parameter is already decoded once; a value that cannot be decoded again ("50%25"
    // gives "50%") is the user id as it stands, so that such a user still hears its events.
    std::string userId;
    try {
        userId = core::percentDecode(*rawUserId);
    } catch (const core::ArgumentError&) {
        userId = std::string(*rawUserId);
    }
    // The user id is checked first, so a request without one gets the 400 text answer even if it
    // is no WebSocket request.
    if (auto refusal = refuseWebSocketUpgrade(request)) {
        return std::move(*refusal);
    }
    // The handler runs once the HTTP server hands over the socket, and it holds the hub by raw
    // pointer.
    return http::HttpResponse::upgrade(
        [this, userId = std::move(userId), accessGeneration](http::UpgradedConnection&& connection) {
            _acceptWebSocket(std::move(connection), userId, accessGeneration);
        });
}

void WebSocketHub::open() {
    accepting_ = true;
}

void WebSocketHub::_acceptWebSocket(http::UpgradedConnection&& upgraded, std::string userId,
                                    std::uint64_t accessGeneration) {
    auto connection = WebSocketConnection::create(std::move(upgraded), config_.limits);
    connection->setAccessGeneration(accessGeneration);
    // The coroutine owns the connection. The map holds a second reference only once the handshake
    // succeeds.
    core::spawnGuarded(appLoop_, _runWebSocket(std::move(connection), std::move(userId)));
}

awaitable<void> WebSocketHub::_runWebSocket(std::shared_ptr<WebSocketConnection> connection,
                                            std::string userId) {
    // The hub may be gone when a step resumes (tests destroy the service on the loop); check before use.
    const core::LifetimeToken::Watch alive = alive_.watch();
    // The handshake runs before the connection enters the map, so broadcasts never reach a
    // connection that is not yet open.
    const bool accepted = co_await connection->accept();
    if (!accepted || alive.expired()) {
        co_return;
    }
    // A connection whose handshake ends while the server stops, or after the key it presented was
    // renewed, would otherwise outlive the stop or the renewal.
    if (!accepting_) {
        co_await connection->close();
        co_return;
    }
    // For example, if the keys were renewed to generation 5 while a generation-4 handshake was
    // under way, closeOpenedBefore(5) raised the minimum, and this connection is closed here with
    // 1008.
    if (connection->accessGeneration() < minimumAccessGeneration_) {
        co_await connection->close(kAccessChangedCode, kAccessChangedReason);
        co_return;
    }
    connectionsByUser_[userId].push_back(connection);
    logRepository_.logInfo("[DEBUG] ApiServerService: WebSocket connected for userId: " + userId);

    // GCC12-WORKAROUND: coroutine temporaries. Named first: g++ 12 destroys twice a lambda converted to a
    // coroutine's by-value parameter inside a co_await expression.
    WebSocketConnection::MessageHandler onMessage =
        [this, alive, raw = connection.get()](std::string_view message, bool isText) {
            if (!alive.expired()) {
                _handleWebSocketMessage(*raw, message, isText);
            }
        };
    auto ending = co_await connection->readMessages(onMessage);
    // After the hub's destructor, neither the map nor the log may be used, so nothing more runs.
    if (alive.expired()) {
        co_return;
    }
    // By now readMessages has already cut the socket; only the map entry remains to go.
    _removeConnection(userId, connection);
    if (ending.clean) {
        logRepository_.logInfo("[DEBUG] ApiServerService: WebSocket disconnected for userId: " + userId);
    } else {
        logRepository_.logWarning("[DEBUG] ApiServerService: WebSocket error for userId " + userId + ": " +
                                  ending.error);
    }
}

void WebSocketHub::_handleWebSocketMessage(WebSocketConnection& connection, std::string_view message,
                                           bool isText) {
    std::string type;
    auto problem = messageProblem(message, isText, type);
    // Only "ping" gets an answer; any other valid type is ignored. A closed or full queue is
    // logged like a malformed message.
    if (!problem && type == "ping") {
        try {
            connection.send(pongMessage());
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    if (problem) {
        logRepository_.logWarning("[DEBUG] ApiServerService: Error processing WebSocket message: " +
                                  *problem);
    }
}

void WebSocketHub::_removeConnection(const std::string& userId,
                                     const std::shared_ptr<WebSocketConnection>& connection) {
    auto entry = connectionsByUser_.find(userId);
    if (entry == connectionsByUser_.end()) {
        return;
    }
    // Removal compares pointers. An emptied user entry is dropped, so hasConnectionEntry turns
    // false.
    std::erase(entry->second, connection);
    if (entry->second.empty()) {
        connectionsByUser_.erase(entry);
    }
}

awaitable<void> WebSocketHub::closeAll() {
    // Set first, so handshakes that finish during the closes are refused in _runWebSocket.
    accepting_ = false;
    // GCC12-WORKAROUND: coroutine temporaries (named first).
    const std::function<bool(const WebSocketConnection&)> everyOne = [](const WebSocketConnection&) {
        return true;
    };
    // A stop closes without a code, as it always has.
    co_await _closeWhere(everyOne, 0, "");
    // Drops whatever the readers have not already removed themselves.
    connectionsByUser_.clear();
}

awaitable<void> WebSocketHub::closeOpenedBefore(std::uint64_t generation) {
    // The max keeps the minimum from going down when generations arrive out of order: 5 and then 3
    // keeps 5.
    minimumAccessGeneration_ = std::max(minimumAccessGeneration_, generation);
    // GCC12-WORKAROUND: coroutine temporaries (named first).
    const std::function<bool(const WebSocketConnection&)> older = [generation](const WebSocketConnection& c) {
        return c.accessGeneration() < generation;
    };
    co_await _closeWhere(older, kAccessChangedCode, kAccessChangedReason);
}

awaitable<void> WebSocketHub::_closeWhere(const std::function<bool(const WebSocketConnection&)>& shouldClose,
                                          std::uint16_t code, const char* reason) {
    // Every close handshake runs at once and each is bounded by the close time-out, so clients that no
    // longer answer delay the caller by one time-out in all rather than one each. Closing lets each
    // reader remove its connection from the map, so walk a copy.
    auto snapshot = connectionsByUser_;
    // The snapshot copies the shared pointers, so each connection stays alive until its close
    // ends.
    auto pending = std::make_shared<std::size_t>(0);
    auto allClosed =
        std::make_shared<boost::asio::steady_timer>(appLoop_, boost::asio::steady_timer::time_point::max());
    for (auto& [userId, connections] : snapshot) {
        for (auto& connection : connections) {
            if (!shouldClose(*connection)) {
                continue;
            }
            ++*pending;
            boost::asio::co_spawn(appLoop_, connection->close(code, reason),
                                  [pending, allClosed](std::exception_ptr) {
                                      if (--*pending == 0) {
                                          allClosed->cancel();
                                      }
                                  });
        }
    }
    // With nothing to close there is no wait. Otherwise the wait returns on the cancel, and
    // as_tuple keeps its error from being thrown.
    if (*pending > 0) {
        co_await allClosed->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

void WebSocketHub::broadcastEvent(WebSocketEventEntity event, const std::string& userId) {
    auto entry = connectionsByUser_.find(userId);
    if (entry == connectionsByUser_.end() || entry->second.empty()) {
        return;
    }
    if (!event.eventId || event.eventId->empty()) {
        // The id is set once before the sends, so every repeat carries the same id.
        event = event.withEventId(uuidGenerator());
    }
    // Serialized once and shared by every timer and connection.
    auto text = std::make_shared<const std::string>(toJsonText(event.toJson()));
    for (auto delay : config_.broadcastDelays) {
        auto timer = std::make_shared<boost::asio::steady_timer>(appLoop_, delay);
        // Each timer keeps itself alive through its own handler's capture. A zero delay still goes
        // through the loop, so no send happens inside this call. The user's connections are looked
        // up again when the timer fires, so one that joined since gets the later sends.
        timer->async_wait([this, alive = alive_.watch(), timer, text, userId](boost::system::error_code ec) {
            if (!ec && !alive.expired()) {
                broadcastMessageToUserConnections(text, userId);
            }
        });
    }
}

void WebSocketHub::broadcastMessageToUserConnections(const std::shared_ptr<const std::string>& message,
                                                     const std::string& userId) {
    auto entry = connectionsByUser_.find(userId);
    if (entry == connectionsByUser_.end() || entry->second.empty()) {
        return;
    }
    // Failed connections are gathered and removed after the loop, since erasing from the vector
    // inside it would break the iteration.
    std::vector<std::shared_ptr<WebSocketConnection>> failed;
    for (const auto& connection : entry->second) {
        try {
            connection->send(message);
        } catch (const std::exception& error) {
            logRepository_.logWarning(
                std::string("[DEBUG] ApiServerService: Error broadcasting to WebSocket: ") + error.what());
            failed.push_back(connection);
        }
    }
    for (const auto& connection : failed) {
        std::erase(entry->second, connection);
        // A client that stopped reading would otherwise stay connected and never hear of anything again.
        connection->abort();
    }
    if (entry->second.empty()) {
        connectionsByUser_.erase(entry);
    }
}

std::optional<std::string> WebSocketHub::extractDeviceId(const http::HttpRequest& request) {
    auto deviceId = request.queryParameter("deviceId");
    if (!deviceId || deviceId->empty()) {
        return std::nullopt;
    }
    // Unlike the user id, a value that cannot be decoded again is not kept as it stands; the error
    // from percentDecode reaches the caller.
    return core::percentDecode(*deviceId);
}

std::size_t WebSocketHub::connectionCount(const std::string& userId) const {
    auto entry = connectionsByUser_.find(userId);
    return entry == connectionsByUser_.end() ? 0 : entry->second.size();
}

bool WebSocketHub::hasConnectionEntry(const std::string& userId) const {
    // Entries are erased as soon as their list empties, so this is true only while the user has at
    // least one connection.
    return connectionsByUser_.count(userId) > 0;
}

} // namespace orvane::api
