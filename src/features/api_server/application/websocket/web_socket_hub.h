#pragma once
// The WebSocket hub of "/api/ws": the shared state of the open connections, kept per user. It answers
// the upgrade request, keeps each connection while it lives, answers pings, sends each change event to
// every connection of its user three times (now and after the configured delays) and closes them all
// when the server stops. Each connection has its own bounded outgoing queue, so a slow reader never
// holds up a broadcast. Everything here runs on the app loop.
#include "core/async/lifetime_token.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "features/api_server/application/websocket/web_socket_connection.h"
#include "features/api_server/domain/entities/entities.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::log {
class ILogRepository;
}

namespace orvane::api {

struct WebSocketHubConfig {
    // Each event is sent after each of these delays.
    std::array<std::chrono::milliseconds, 3> broadcastDelays{
        std::chrono::milliseconds(0), std::chrono::milliseconds(300), std::chrono::milliseconds(1200)};
    // Queue limits, incoming message size and close time-out of every connection.
    WebSocketLimits limits;
};

class WebSocketHub {
public:
    // The close of connections let in under access rules that no longer hold.
    static constexpr std::uint16_t kAccessChangedCode = 1008;
    static constexpr const char* kAccessChangedReason = "Access key changed";

    WebSocketHub(boost::asio::any_io_executor appLoop, log::ILogRepository& logRepository,
                 WebSocketHubConfig config);
    // Cuts every open connection at once; their readers, timers and posted work find the hub gone.
    ~WebSocketHub();
    WebSocketHub(const WebSocketHub&) = delete;
    WebSocketHub& operator=(const WebSocketHub&) = delete;

    // The answer to a request on "/api/ws": 400 text without a user id, an HTML refusal when the
    // request is no valid upgrade, else the take-over that makes the connection one of the user's.
    // The connection is marked with `accessGeneration`, the access rules it was let in under.
    http::HttpResponse answerUpgrade(const http::HttpRequest& request, std::uint64_t accessGeneration = 0);

    // Connections whose opening handshake finishes are kept only between `open` and the next
    // `closeAll` (the server runs then); the others are closed at once.
    void open();
    // Stops taking connections and closes every open one (all at once, each close handshake bounded
    // by its time-out); completes when all are closed and the sets are empty.
    boost::asio::awaitable<void> closeAll();

    // Closes, with a proper close handshake, every connection let in under an access generation older
    // than `generation` (the key was renewed or access restricted), and refuses such connections whose
    // handshake is still under way. Completes when they are closed. The close frame says why (code
    // 1008, policy violation, "Access key changed"), so that a device knows to scan the code again
    // rather than reconnect with its old key; a stop closes without a code.
    boost::asio::awaitable<void> closeOpenedBefore(std::uint64_t generation);

    // Sends the event (a fresh version-4 event id when it has none) to the user's connections now
    // and after the configured delays. Nothing happens when the user has no connection.
    void broadcastEvent(WebSocketEventEntity event, const std::string& userId);
    // Queues the text on each of the user's connections; a connection that cannot take it is dropped.
    void broadcastMessageToUserConnections(const std::shared_ptr<const std::string>& message,
                                           const std::string& userId);

    // Open connections of a user (0 when the user has no entry) and whether the user has an entry.
    std::size_t connectionCount(const std::string& userId) const;
    bool hasConnectionEntry(const std::string& userId) const;

    // The request's "deviceId" query parameter percent-decoded once more; nothing when absent or empty.
    // Events carry it so that a device can tell the changes its own requests made.
    static std::optional<std::string> extractDeviceId(const http::HttpRequest& request);

private:
    void _acceptWebSocket(http::UpgradedConnection&& connection, std::string userId,
                          std::uint64_t accessGeneration);
    // Closes the connections `shouldClose` picks, all at once, with `code` and `reason` (none for 0);
    // completes when all are closed.
    boost::asio::awaitable<void>
    _closeWhere(const std::function<bool(const WebSocketConnection&)>& shouldClose, std::uint16_t code,
                const char* reason);
    boost::asio::awaitable<void> _runWebSocket(std::shared_ptr<WebSocketConnection> connection,
                                               std::string userId);
    void _handleWebSocketMessage(WebSocketConnection& connection, std::string_view message, bool isText);
    void _removeConnection(const std::string& userId, const std::shared_ptr<WebSocketConnection>& connection);

    boost::asio::any_io_executor appLoop_;
    log::ILogRepository& logRepository_;
    WebSocketHubConfig config_;
    bool accepting_ = false;
    // Connections let in under an older access generation are refused.
    std::uint64_t minimumAccessGeneration_ = 0;
    // Makes version-4 UUIDs in canonical lower-case text form.
    std::function<std::string()> uuidGenerator;
    std::map<std::string, std::vector<std::shared_ptr<WebSocketConnection>>> connectionsByUser_;
    // Expires with the hub; timers and WebSocket coroutines check it before use.
    core::LifetimeToken alive_;
};

} // namespace orvane::api
