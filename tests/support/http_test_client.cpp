/*
 * Implements the loopback clients with blocking connects and handshakes, then asynchronous reads
 * and writes that `runUntil` drives on the calling thread by running an io_context one handler at
 * a time until a condition holds or a deadline passes. `HttpTestClient` owns its io_context inside
 * `Impl`. Each `WebSocketTestClient` borrows the context it is given, so waiting on one client
 * also runs reads queued by the others. A WebSocket read re-arms itself after each message and
 * appends to `received`; `next` pops from that queue. Every connect, write and read is given the
 * `ioLimit` expiry.
 */
#include "support/http_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace orvane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Expiry for each stream operation, and the wait for a response or a WebSocket write.
constexpr std::chrono::seconds ioLimit{10};

// Sizes are compared first, so "Content-Type" matches "content-type" but not "Content-Type2";
// chars go through unsigned char because `tolower` on a negative char is undefined.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Runs `io` until `done` holds or the time is up.
template <class Predicate>
bool runUntil(asio::io_context& io, Predicate done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A previous run that ran out of work leaves the context stopped, and it would then return at
    // once.
    io.restart();
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // `run_one_for` returns 0 both on timeout and when no work is left; only a stopped context
        // means nothing is pending, so the wait ends with false. A plain timeout loops back to the
        // deadline check.
        if (io.run_one_for(deadline - now) == 0 && io.stopped()) {
            io.restart();
            if (!done()) {
                // Nothing pending: nothing will change.
                return done();
            }
        }
    }
    return true;
}
} // namespace

// Chunk sizes are written in hex: "hello" with chunkSize 2 gives
// "2\r\nhe\r\n2\r\nll\r\n1\r\no\r\n0\r\n\r\n", and an empty body gives just the last chunk
// "0\r\n\r\n".
std::string chunkedBody(const std::string& body, std::size_t chunkSize) {
    std::string out;
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        const auto piece = body.substr(at, chunkSize);
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// For example, target "/upload", size 10 and chunkSize 4 give "/upload 10 chunked".
std::string SizedPost::name() const {
    return target + " " + std::to_string(size) + (chunkSize ? " chunked" : "");
}

std::string rawRequest(const std::string& method, const std::string& target, const std::string& body,
                       std::optional<std::size_t> chunkSize) {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: x\r\n";
    if (chunkSize) {
        return raw + "Transfer-Encoding: chunked\r\n\r\n" + chunkedBody(body, *chunkSize);
    }
    // A declared length counts bytes: a body "abc" gets "Content-Length: 3".
    return raw + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::optional<std::string> TestResponse::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (sameName(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

struct HttpTestClient::Impl {
    asio::io_context io;
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;
};

HttpTestClient::HttpTestClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->stream.expires_after(ioLimit);
    impl_->stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

HttpTestClient::~HttpTestClient() = default;

TestResponse HttpTestClient::request(const std::string& method, const std::string& target,
                                     const std::string& body,
                                     const std::vector<std::pair<std::string, std::string>>& headers) {
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) {
        req.insert(name, value);
    }
    req.body() = body;
    // POST and PUT get a length header even when empty (Content-Length: 0); a GET without a body
    // gets none.
    if (!body.empty() || method == "POST" || method == "PUT") {
        req.prepare_payload();
    }
    impl_->stream.expires_after(ioLimit);
    http::write(impl_->stream, req);
    // For HEAD the parser skips the body, so it does not wait for the bytes that Content-Length
    // announces.
    return readResponse(method == "HEAD");
}

void HttpTestClient::sendRaw(const std::string& bytes) {
    impl_->stream.expires_after(ioLimit);
    asio::write(impl_->stream, asio::buffer(bytes));
}

TestResponse HttpTestClient::readResponse(bool headOnly) {
    http::response_parser<http::string_body> parser;
    // Removes the parser's default body limit, so large responses are read whole.
    parser.body_limit(boost::none);
    parser.skip(headOnly);
    bool done = false;
    boost::system::error_code error;
    impl_->stream.expires_after(ioLimit);
    // The read is asynchronous, so `runUntil` can bound the wait on this client's private context;
    // the handler records the outcome for the check below.
    http::async_read(impl_->stream, impl_->buffer, parser, [&](boost::system::error_code ec, std::size_t) {
        error = ec;
        done = true;
    });
    runUntil(
        impl_->io, [&] { return done; }, ioLimit);
    if (error) {
        throw boost::system::system_error(error);
    }
    auto message = parser.release();
    TestResponse response;
    response.status = static_cast<int>(message.result_int());
    // Fields are kept in arrival order with duplicates, so `header` returns the first of repeated
    // names.
    for (const auto& field : message) {
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = std::move(message.body());
    // Taken from the response's HTTP version and Connection header.
    response.keepAlive = message.keep_alive();
    return response;
}

bool HttpTestClient::closedByServerWithin(std::chrono::milliseconds timeout) {
    bool closed = false;
    std::array<char, 4096> scratch;
    std::function<void()> readMore;
    readMore = [&] {
        // Data is read into scratch and dropped; every error except the stream's own timeout (end
        // of stream, reset) counts as the server closing.
        impl_->stream.async_read_some(asio::buffer(scratch), [&](boost::system::error_code ec, std::size_t) {
            if (ec) {
                closed = ec != beast::error::timeout;
                return;
            }
            readMore();
        });
    };
    // The stream expires one second after the wait's deadline, so `runUntil` decides the outcome
    // first.
    impl_->stream.expires_after(timeout + std::chrono::seconds(1));
    readMore();
    return runUntil(
        impl_->io, [&] { return closed; }, timeout);
}

// Shared so each pending read, which holds `shared_from_this`, keeps `Impl` alive while it is
// outstanding.
struct WebSocketTestClient::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(asio::io_context& context) : io(context), ws(context) {}

    void readNext() {
        ws.async_read(buffer, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (ec) {
                self->ended = true;
                return;
            }
            // `got_text` tells whether the message just read was a text frame; consuming the whole
            // buffer afterwards keeps the next message from being appended to this one.
            self->received.push_back({beast::buffers_to_string(self->buffer.cdata()), self->ws.got_text(),
                                      std::chrono::steady_clock::now()});
            self->buffer.consume(self->buffer.size());
            self->readNext();
        });
    }

    void write(const std::string& bytes, bool text) {
        ws.text(text);
        bool done = false;
        boost::system::error_code error;
        ws.async_write(asio::buffer(bytes), [&](boost::system::error_code ec, std::size_t) {
            error = ec;
            done = true;
        });
        if (!runUntil(
                io, [&] { return done; }, ioLimit)) {
            throw std::runtime_error("WebSocket write did not finish");
        }
        if (error) {
            throw boost::system::system_error(error);
        }
    }

    asio::io_context& io;
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::deque<Message> received;
    bool ended = false;
};

WebSocketTestClient::WebSocketTestClient(asio::io_context& io, std::uint16_t port, const std::string& target,
                                         bool reads, int receiveBuffer)
    : impl_(std::make_shared<Impl>(io)) {
    // The socket is opened by hand so the receive buffer option is set before connecting.
    auto& socket = impl_->ws.next_layer();
    socket.open(tcp::v4());
    if (receiveBuffer > 0) {
        socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    }
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
    if (reads) {
        impl_->readNext();
    }
}

// Closing the socket makes the pending read fail; `poll` runs that handler without blocking, which
// sets `ended` and drops the read's hold on `Impl`.
WebSocketTestClient::~WebSocketTestClient() {
    boost::system::error_code ignored;
    impl_->ws.next_layer().close(ignored);
    // Let the pending read finish with its error.
    impl_->io.restart();
    impl_->io.poll();
}

void WebSocketTestClient::sendText(const std::string& text) {
    impl_->write(text, true);
}

void WebSocketTestClient::sendBinary(const std::string& bytes) {
    impl_->write(bytes, false);
}

std::vector<std::vector<WebSocketTestClient::Message>>
WebSocketTestClient::nextFromEach(std::initializer_list<WebSocketTestClient*> clients, int count,
                                  std::chrono::milliseconds timeout) {
    // Clients a and b with count 2 are read as a1, b1, a2, b2; if b times out in round two, the
    // result is a: [a1, a2], b: [b1].
    std::vector<std::vector<Message>> received(clients.size());
    for (int round = 0; round < count; ++round) {
        std::size_t i = 0;
        for (WebSocketTestClient* client : clients) {
            auto message = client->next(timeout);
            if (!message) {
                return received;
            }
            received[i++].push_back(std::move(*message));
        }
    }
    return received;
}

std::optional<WebSocketTestClient::Message> WebSocketTestClient::next(std::chrono::milliseconds timeout) {
    runUntil(
        impl_->io, [&] { return !impl_->received.empty() || impl_->ended; }, timeout);
    // Messages queued before the connection ended are still handed out; an empty queue gives
    // nothing.
    if (impl_->received.empty()) {
        return std::nullopt;
    }
    Message message = std::move(impl_->received.front());
    impl_->received.pop_front();
    return message;
}

bool WebSocketTestClient::endedWithin(std::chrono::milliseconds timeout) {
    return runUntil(
        impl_->io, [&] { return impl_->ended; }, timeout);
}

void WebSocketTestClient::close() {
    bool done = false;
    // Any error from the close handshake is ignored; the wait ends either way.
    impl_->ws.async_close(websocket::close_code::normal, [&](boost::system::error_code) { done = true; });
    runUntil(
        impl_->io, [&] { return done; }, ioLimit);
}

int WebSocketTestClient::closeCode() const {
    // Holds the close frame received from the server, if any.
    return impl_->ws.reason().code;
}

std::string WebSocketTestClient::closeReason() const {
    const auto& reason = impl_->ws.reason().reason;
    return std::string(reason.data(), reason.size());
}

} // namespace orvane::test
