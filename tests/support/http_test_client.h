#pragma once
// Loopback clients for tests that drive the real HTTP server and WebSocket hub: a keep-alive HTTP
// client that can also send raw bytes, and a WebSocket client that reads in the background of its
// io_context and stamps each message with its arrival time. Every wait is bounded.
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

struct TestResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keepAlive = true;

    // The first header with this name (letter case ignored).
    std::optional<std::string> header(const std::string& name) const;
};

// `body` in the chunked transfer coding, `chunkSize` bytes a chunk, ending with the last chunk.
std::string chunkedBody(const std::string& body, std::size_t chunkSize);
// A request's bytes as a client sends them (for `HttpTestClient::sendRaw`): `body` with its declared
// length, or in chunks of `chunkSize` bytes when that is given.
std::string rawRequest(const std::string& method, const std::string& target, const std::string& body,
                       std::optional<std::size_t> chunkSize = std::nullopt);

// A row of the tables that check body limits: a POST of `size` bytes to `target`, with a declared
// length or chunked, and the status it should get.
struct SizedPost {
    std::string target;
    std::size_t size;
    std::optional<std::size_t> chunkSize; // none: a declared length
    int status;

    // "<target> <size>[ chunked]", to name the row in a failure.
    std::string name() const;
};

class HttpTestClient {
public:
    explicit HttpTestClient(std::uint16_t port);
    ~HttpTestClient();

    // Sends one request on the open connection and reads the answer (header only for HEAD).
    TestResponse request(const std::string& method, const std::string& target, const std::string& body = "",
                         const std::vector<std::pair<std::string, std::string>>& headers = {});
    void sendRaw(const std::string& bytes);
    TestResponse readResponse(bool headOnly = false);
    // True when the server closes the connection (end of stream or reset) within `timeout`; data
    // that arrives before is dropped.
    bool closedByServerWithin(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class WebSocketTestClient {
public:
    struct Message {
        std::string text;
        bool isText = true;
        std::chrono::steady_clock::time_point arrivedAt;
    };

    // Connects and completes the opening handshake of `target` (throws on failure). Clients that share
    // `io` all read whenever any of them waits. A client made with `reads` false never reads after the
    // handshake (its socket buffer fills up); `receiveBuffer` > 0 shrinks that buffer.
    WebSocketTestClient(boost::asio::io_context& io, std::uint16_t port, const std::string& target,
                        bool reads = true, int receiveBuffer = 0);
    ~WebSocketTestClient();

    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // The next message, or nothing when none arrives within `timeout` (or the connection ended).
    std::optional<Message> next(std::chrono::milliseconds timeout);
    // `count` messages from each client, read in turn (one from each, then the next round); reading
    // stops at the first client with nothing within `timeout`, so the lists from then on are short.
    static std::vector<std::vector<Message>> nextFromEach(std::initializer_list<WebSocketTestClient*> clients,
                                                          int count, std::chrono::milliseconds timeout);
    // True when the connection ends within `timeout`; messages that arrive before are kept.
    bool endedWithin(std::chrono::milliseconds timeout);
    void close();
    // The code of the close frame the server sent (0 when it had none, or before any), and its reason.
    int closeCode() const;
    std::string closeReason() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace orvane::test
