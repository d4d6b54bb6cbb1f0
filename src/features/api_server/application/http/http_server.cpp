#include "features/api_server/application/http/http_server.h"

#include "features/api_server/application/http/upgraded_connection.h"
#include "features/api_server/domain/entities/entities.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>

namespace orvane::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Errors of asynchronous steps come back as values: a client going away is ordinary, not exceptional.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// After an error answer the server stops sending but reads (and drops) what the client still sends
// for at most this long, so that the client sees the answer instead of a reset connection.
constexpr std::chrono::milliseconds lingerTime{2000};

// One accepted connection. A watchdog coroutine closes the socket once `deadline` has passed;
// moving the deadline is a plain assignment, so the per-request path arms no timer.
struct Connection {
    Connection(tcp::socket s, ConnectionSlot place)
        : socket(std::move(s)), timer(socket.get_executor()), slot(std::move(place)) {}

    void expireAfter(std::chrono::milliseconds idle) { deadline = Clock::now() + idle; }
    void noDeadline() { deadline = Clock::time_point::max(); }
    void finish() {
        finished = true;
        timer.cancel();
    }

    tcp::socket socket;
    asio::steady_timer timer;
    Clock::time_point deadline = Clock::time_point::max();
    bool finished = false;
    ConnectionSlot slot;
};

bool isMalformedRequest(const boost::system::error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) {
        return false;
    }
    switch (static_cast<http::error>(ec.value())) {
    case http::error::bad_line_ending:
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version:
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_content_length:
    case http::error::bad_transfer_encoding:
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension:
    case http::error::bad_obs_fold:
    case http::error::multiple_content_length:
    case http::error::unexpected_body:
        return true;
    default:
        return false;
    }
}

bool hasNonAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

HttpResponse bodyTooLarge() {
    return HttpResponse::json(413, errorBody(ApiErrorCode::invalidRequest, "Request body too large"));
}

} // namespace

struct HttpServer::State {
    State(asio::any_io_executor ex, Handler h, HttpServerOptions o)
        : executor(std::move(ex)), acceptor(executor), handler(std::move(h)), options(std::move(o)) {}

    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    Handler handler;
    HttpServerOptions options;
    std::unordered_set<std::shared_ptr<Connection>> connections;
    // Open connections, taken-over ones included (each holds a ConnectionSlot).
    std::shared_ptr<std::size_t> openCount = std::make_shared<std::size_t>(0);
    // Refusals at the connection limit not yet reported, and when the last report was made.
    std::size_t refusedSinceNotice = 0;
    std::optional<Clock::time_point> lastLimitNotice;
    std::uint16_t port = 0;
    bool closed = false;
};

namespace {

using State = HttpServer::State;

asio::awaitable<void> watchdog(std::shared_ptr<Connection> conn, std::chrono::milliseconds idleTimeout) {
    while (!conn->finished) {
        // Never sleeps longer than one idle period: while a handler runs the deadline is "never", and
        // the deadline set once it has answered must still be seen.
        conn->timer.expires_at(std::min(conn->deadline, Clock::now() + idleTimeout));
        co_await conn->timer.async_wait(nothrow);
        if (conn->finished) {
            co_return;
        }
        if (Clock::now() >= conn->deadline) {
            boost::system::error_code ignored;
            conn->socket.close(ignored);
            co_return;
        }
    }
}

// Writes one answer (its body is moved out). A HEAD request gets the header only, with the length
// the body would have. Coroutines here take no class objects by value: g++ 12 mishandles temporaries
// passed that way into a co_await expression.
asio::awaitable<bool> writeResponse(Connection& conn, const HttpServerOptions& options,
                                    HttpResponse& response, unsigned version, bool keepAlive, bool headOnly) {
    http::response<http::string_body> message;
    message.version(version);
    message.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers.fields()) {
        if (equalsIgnoreCase(name, "content-length")) {
            continue; // computed from the body below
        }
        if (equalsIgnoreCase(name, "content-type") && equalsIgnoreCase(value, "application/json") &&
            hasNonAscii(response.body)) {
            message.insert(name, value + "; charset=utf-8");
            continue;
        }
        message.insert(name, value);
    }
    const int status = response.status;
    if (status / 100 == 1 || status == 204 || status == 304) {
        response.body.clear();
    }
    message.body() = std::move(response.body);
    message.keep_alive(keepAlive);
    message.prepare_payload();

    http::response_serializer<http::string_body> serializer(message);
    if (headOnly) {
        conn.expireAfter(options.idleTimeout);
        auto [ec, n] = co_await http::async_write_header(conn.socket, serializer, nothrow);
        co_return !ec;
    }
    while (!serializer.is_done()) {
        conn.expireAfter(options.idleTimeout);
        auto [ec, n] = co_await http::async_write_some(conn.socket, serializer, nothrow);
        if (ec) {
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<void> lingeringClose(Connection& conn, const HttpServerOptions& options) {
    boost::system::error_code ignored;
    conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
    conn.expireAfter(std::min(options.idleTimeout, lingerTime));
    std::array<char, 8192> scratch;
    for (;;) {
        auto [ec, n] = co_await conn.socket.async_read_some(asio::buffer(scratch), nothrow);
        if (ec) {
            co_return;
        }
    }
}

asio::awaitable<void> answerAndClose(Connection& conn, const HttpServerOptions& options,
                                     HttpResponse& response, unsigned version) {
    const bool written = co_await writeResponse(conn, options, response, version, false, false);
    if (written) {
        co_await lingeringClose(conn, options);
    }
}

bool expectsContinue(const HttpRequest& request) {
    auto expect = request.headers.get("expect");
    return request.version >= 11 && expect && equalsIgnoreCase(*expect, "100-continue");
}

asio::awaitable<void> serveRequests(State& state, Connection& conn) {
    const HttpServerOptions& options = state.options;
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
        parser.body_limit(options.largestBodyLimit);

        conn.expireAfter(options.idleTimeout);
        auto [headerError, headerBytes] =
            co_await http::async_read_header(conn.socket, buffer, parser, nothrow);
        if (headerError) {
            std::optional<HttpResponse> refusal;
            if (headerError == http::error::header_limit) {
                refusal = HttpResponse::text(431, "Request Header Fields Too Large");
            } else if (headerError == http::error::body_limit) {
                refusal = bodyTooLarge();
            } else if (isMalformedRequest(headerError)) {
                refusal = HttpResponse::text(400, "Bad Request");
            }
            if (refusal) {
                co_await answerAndClose(conn, options, *refusal, 11);
            }
            co_return; // otherwise the client closed, stalled or was cut
        }

        const auto& head = parser.get();
        const unsigned version = head.version();
        bool keepAlive = head.keep_alive();
        HttpRequest request =
            HttpRequest::make(std::string(head.method_string()), std::string(head.target()), version);
        for (const auto& field : head) {
            request.headers.add(std::string(field.name_string()), std::string(field.value()));
        }

        if (!parser.is_done()) {
            const std::uint64_t limit =
                options.bodyLimitFor ? options.bodyLimitFor(request) : options.bodyLimit;
            // (g++ 12 miscompiles a co_await inside an if with an init-statement or in a condition, so
            // these coroutines test plain booleans.)
            const bool declaredTooLarge = parser.content_length() && *parser.content_length() > limit;
            if (declaredTooLarge) {
                HttpResponse refusal = bodyTooLarge();
                co_await answerAndClose(conn, options, refusal, version);
                co_return;
            }
            parser.body_limit(limit);
            parser.eager(true);
            if (expectsContinue(request)) {
                static constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
                conn.expireAfter(options.idleTimeout);
                auto [ec, n] = co_await asio::async_write(conn.socket, asio::buffer(continueLine), nothrow);
                if (ec) {
                    co_return;
                }
            }
            while (!parser.is_done()) {
                conn.expireAfter(options.idleTimeout);
                auto [ec, n] = co_await http::async_read_some(conn.socket, buffer, parser, nothrow);
                if (ec) {
                    std::optional<HttpResponse> refusal;
                    if (ec == http::error::body_limit) {
                        refusal = bodyTooLarge();
                    } else if (isMalformedRequest(ec)) {
                        refusal = HttpResponse::text(400, "Bad Request");
                    }
                    if (refusal) {
                        co_await answerAndClose(conn, options, *refusal, version);
                    }
                    co_return;
                }
            }
            request.body = std::move(parser.get().body());
        }

        // The handler may take as long as it needs (an upload being stored).
        conn.noDeadline();
        HttpResponse response;
        try {
            response = co_await state.handler(request);
        } catch (...) {
            // The handler chain normally answers its own failures; this is the last guard.
            response = HttpResponse::text(500, "Internal Server Error");
            keepAlive = false;
        }

        if (response.takesOverConnection()) {
            conn.finish();
            auto takeOver = std::move(response.takeOver);
            takeOver(UpgradedConnection{std::move(conn.socket), parser.release(), std::move(buffer),
                                        std::move(conn.slot)});
            co_return;
        }

        const bool headOnly = request.method == "HEAD";
        const bool written = co_await writeResponse(conn, options, response, version, keepAlive, headOnly);
        if (!written) {
            co_return;
        }
        if (!keepAlive) {
            boost::system::error_code ignored;
            conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

asio::awaitable<void> serve(std::shared_ptr<State> state, std::shared_ptr<Connection> conn) {
    try {
        co_await serveRequests(*state, *conn);
    } catch (...) {
        // Out of memory or a failing take-over: this connection ends, the server goes on.
    }
    conn->finish();
    boost::system::error_code ignored;
    conn->socket.close(ignored);
    conn->slot = ConnectionSlot();
    state->connections.erase(conn);
}

// Closes a connection accepted beyond the limit and reports the burst of refusals now and then.
void refuseOverLimit(State& state, tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.close(ignored);
    ++state.refusedSinceNotice;
    const auto now = Clock::now();
    if (state.lastLimitNotice && now - *state.lastLimitNotice < state.options.limitNoticeInterval) {
        return;
    }
    state.lastLimitNotice = now;
    // The ones refused in silence since the last notice, this one not counted.
    const std::size_t refused = std::exchange(state.refusedSinceNotice, 0) - 1;
    if (state.options.onConnectionLimit) {
        state.options.onConnectionLimit(state.options.connectionLimit, refused);
    }
}

asio::awaitable<void> acceptLoop(std::shared_ptr<State> state) {
    asio::steady_timer pause(state->executor);
    for (;;) {
        auto [ec, socket] = co_await state->acceptor.async_accept(nothrow);
        if (state->closed) {
            co_return;
        }
        if (ec) {
            if (ec == asio::error::operation_aborted) {
                co_return;
            }
            // Out of file descriptors or a connection aborted while queued: wait a little and go on.
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(nothrow);
            continue;
        }
        const std::size_t limit = state->options.connectionLimit;
        if (limit != 0 && *state->openCount >= limit) {
            refuseOverLimit(*state, socket);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto conn = std::make_shared<Connection>(std::move(socket), ConnectionSlot(state->openCount));
        conn->expireAfter(state->options.idleTimeout);
        state->connections.insert(conn);
        asio::co_spawn(state->executor, serve(state, conn), asio::detached);
        asio::co_spawn(state->executor, watchdog(conn, state->options.idleTimeout), asio::detached);
    }
}

} // namespace

HttpServer::HttpServer(asio::any_io_executor executor, Handler handler, HttpServerOptions options)
    : state_(std::make_shared<State>(std::move(executor), std::move(handler), std::move(options))) {}

HttpServer::~HttpServer() {
    close();
}

void HttpServer::listen(const std::string& address, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::make_address(address), port);
    tcp::acceptor& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol());
    // Lets a restarted server bind while old connections linger in TIME_WAIT; a port that another
    // socket listens on still fails (SO_REUSEPORT is not set).
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    state_->port = acceptor.local_endpoint().port();
    asio::co_spawn(state_->executor, acceptLoop(state_), asio::detached);
}

std::uint16_t HttpServer::port() const {
    return state_->port;
}

std::size_t HttpServer::openConnections() const {
    return *state_->openCount;
}

void HttpServer::close() {
    if (state_->closed) {
        return;
    }
    state_->closed = true;
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    auto open = state_->connections;
    for (const auto& conn : open) {
        conn->socket.close(ignored);
    }
}

} // namespace orvane::api
