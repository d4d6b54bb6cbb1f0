#pragma once
// One open WebSocket on the server side: answers the opening handshake, reads the client's messages
// and sends text messages from its own bounded queue, so that a client that reads slowly never holds
// up a broadcast to the others. Beast stays inside web_socket_connection.cpp.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::http {
struct UpgradedConnection;
}

namespace orvane::api {

struct WebSocketLimits {
    // Messages waiting to be written; one more makes `send` fail.
    std::size_t maxQueuedMessages = 256;
    std::size_t maxQueuedBytes = 8 * 1024 * 1024;
    // A larger incoming message ends the connection (close code 1009).
    std::size_t maxIncomingMessage = 64 * 1024;
    // Longest wait for the opening handshake to be written and for a close handshake to finish.
    std::chrono::milliseconds handshakeTimeout{3000};
};

class WebSocketConnection {
public:
    // How the connection ended: `clean` when either side closed it or the client went away.
    struct Ending {
        bool clean = true;
        std::string error;
    };
    using MessageHandler = std::function<void(std::string_view message, bool isText)>;

    static std::shared_ptr<WebSocketConnection> create(http::UpgradedConnection&& connection,
                                                       WebSocketLimits limits);
    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // Answers the upgrade request with "101 Switching Protocols" (version 13, no subprotocol, no
    // extension). False when that failed; the connection is then closed.
    boost::asio::awaitable<bool> accept();
    // Reads messages until the connection ends, calling `onMessage` for each.
    boost::asio::awaitable<Ending> readMessages(MessageHandler onMessage);
    // Queues one text message. Throws core::GeneralError when the connection is closed or broken, or
    // when its queue is full.
    void send(std::shared_ptr<const std::string> text);
    // Close handshake; after the handshake time-out the socket is cut. The close frame carries `code`
    // and `reason` (cut to 123 bytes; a literal, as it is read once the close begins), or neither when
    // `code` is 0.
    boost::asio::awaitable<void> close(std::uint16_t code = 0, const char* reason = "");
    // Cuts the connection at once; the reader ends.
    void abort();

    // Which generation of the access rules let this connection in (see AccessKeyService); 0 by default.
    std::uint64_t accessGeneration() const { return accessGeneration_; }
    void setAccessGeneration(std::uint64_t generation) { accessGeneration_ = generation; }

    struct Impl;

private:
    explicit WebSocketConnection(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
    std::uint64_t accessGeneration_ = 0;
};

} // namespace orvane::api
