/*
 * Wraps a Beast WebSocket stream over the socket taken from an upgraded HTTP connection, with all
 * state in a shared Impl that coroutines and the close timer hold by shared or weak pointer, so it
 * lives on while work is pending. The calls go in order: accept first, then readMessages for the
 * connection's whole life, while send queues text and starts one writer coroutine when none runs.
 * The flags open and broken gate sending: accept sets open. Cut clears the queue and closes the
 * socket, which ends the reader. It is reached from a failed handshake, a read error, close, abort
 * or the close guard.
 */
#include "features/api_server/application/websocket/web_socket_connection.h"

#include "core/errors/errors.h"
#include "core/http/upgraded_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <deque>

namespace orvane::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Completion token that hands back the error code in a tuple instead of throwing, so each failure
// is dealt with as a value.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// The client closing, going away, or the server cutting the socket: an ordinary end.
bool isOrdinaryEnd(const boost::system::error_code& ec) {
    // Any other code, such as a message larger than read_message_max, gives an unclean ending that
    // carries its message.
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
           ec == asio::error::broken_pipe || ec == beast::error::timeout;
}
} // namespace

// Bytes the HTTP server read past the upgrade request are not replayed: a client sends no frame before
// it has the 101 answer.
struct WebSocketConnection::Impl {
    Impl(http::UpgradedConnection&& connection, WebSocketLimits l)
        : ws(std::move(connection.socket)), request(std::move(connection.request)), limits(l),
          slot(std::move(connection.slot)) {}

    // Can run any number of times; a second call only closes a closed socket, with the error
    // ignored. Broken is set before the socket closes, so a writer resuming from its pending write
    // stops without touching the cleared queue.
    void cut() {
        open = false;
        broken = true;
        queue.clear();
        queuedBytes = 0;
        boost::system::error_code ignored;
        // Closing the TCP socket makes pending reads and writes complete with an error, so the
        // reader and writer coroutines end.
        ws.next_layer().close(ignored);
    }

    websocket::stream<tcp::socket> ws;
    beast::http::request<beast::http::string_body> request;
    WebSocketLimits limits;
    std::deque<std::shared_ptr<const std::string>> queue;
    std::size_t queuedBytes = 0;
    // True while a writeQueued coroutine runs, which keeps at most one write in flight on the
    // stream.
    bool writing = false;
    bool open = false;
    bool broken = false;
    // The connection's place in the server's connection count, given back when this ends.
    http::ConnectionSlot slot;
};

namespace {
using Impl = WebSocketConnection::Impl;

// Writes queued messages one after the other until the queue is empty; started by `send`.
asio::awaitable<void> writeQueued(std::shared_ptr<Impl> impl) {
    while (!impl->queue.empty() && !impl->broken) {
        // The message stays at the front until its write completes, so queuedBytes still counts it
        // while it is being sent.
        auto text = impl->queue.front();
        auto [ec, n] = co_await impl->ws.async_write(asio::buffer(*text), nothrow);
        // Cut already emptied the queue and the byte count during the write, so there is nothing
        // to pop.
        if (impl->broken) {
            break;
        }
        impl->queue.pop_front();
        impl->queuedBytes -= text->size();
        // A failed write is final: the waiting messages are dropped, and any later send throws.
        if (ec) {
            impl->open = false;
            impl->broken = true;
            impl->queue.clear();
            impl->queuedBytes = 0;
        }
    }
    // Reached when the queue drains or the connection broke, so the next send starts a new writer.
    impl->writing = false;
}
} // namespace

WebSocketConnection::WebSocketConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketConnection::~WebSocketConnection() = default;

std::shared_ptr<WebSocketConnection> WebSocketConnection::create(http::UpgradedConnection&& connection,
                                                                 WebSocketLimits limits) {
    // Uses plain new because make_shared cannot reach the private constructor.
    return std::shared_ptr<WebSocketConnection>(
        new WebSocketConnection(std::make_shared<Impl>(std::move(connection), limits)));
}

asio::awaitable<bool> WebSocketConnection::accept() {
    auto impl = impl_;
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = impl->limits.handshakeTimeout;
    // With no idle time-out, a silent client stays connected until it closes or the connection is
    // cut.
    timeouts.idle_timeout = websocket::stream_base::none(); // the server sends no automatic pings
    timeouts.keep_alive_pings = false;
    impl->ws.set_option(timeouts);
    impl->ws.read_message_max(impl->limits.maxIncomingMessage);
    impl->ws.text(true);
    // Answers the request kept from the upgrade; the handshake time-out set above bounds it.
    auto [ec] = co_await impl->ws.async_accept(impl->request, nothrow);
    // Freed once the handshake is done, since nothing reads it again.
    impl->request = {};
    if (ec) {
        impl->cut();
        co_return false;
    }
    impl->open = true;
    co_return true;
}

asio::awaitable<WebSocketConnection::Ending> WebSocketConnection::readMessages(MessageHandler onMessage) {
    auto impl = impl_;
    beast::flat_buffer buffer;
    for (;;) {
        // Reads one whole message into the buffer, whatever number of frames it came in.
        auto [ec, n] = co_await impl->ws.async_read(buffer, nothrow);
        if (ec) {
            Ending ending{isOrdinaryEnd(ec), ec.message()};
            // The ending comes from the read error; cut then closes the socket, so a pending write
            // ends too.
            impl->cut();
            co_return ending;
        }
        const bool isText = impl->ws.got_text();
        auto data = buffer.cdata();
        // The view points into the buffer and is valid only during the call, so the handler must
        // copy whatever it keeps.
        onMessage(std::string_view(static_cast<const char*>(data.data()), data.size()), isText);
        buffer.consume(buffer.size());
    }
}

void WebSocketConnection::send(std::shared_ptr<const std::string> text) {
    Impl& impl = *impl_;
    if (!impl.open || impl.broken) {
        throw core::GeneralError("WebSocket connection is closed");
    }
    // With the defaults, 256 queued messages refuse a 257th. With 8388598 bytes queued, an 11-byte
    // message is refused and a 10-byte one fits.
    if (impl.queue.size() >= impl.limits.maxQueuedMessages ||
        impl.queuedBytes + text->size() > impl.limits.maxQueuedBytes) {
        throw core::GeneralError("WebSocket send queue is full");
    }
    impl.queuedBytes += text->size();
    impl.queue.push_back(std::move(text));
    if (!impl.writing) {
        impl.writing = true;
        // The writer holds impl_, so the queue and the stream live until it finishes, even if the
        // public object is released first.
        asio::co_spawn(impl.ws.get_executor(), writeQueued(impl_), asio::detached);
    }
}

asio::awaitable<void> WebSocketConnection::close(std::uint16_t code, const char* reason) {
    auto impl = impl_;
    // Never opened, or already closing: the socket is cut without a handshake.
    if (!impl->open) {
        impl->cut();
        co_return;
    }
    // Cleared before the handshake, so send refuses new messages while it runs.
    impl->open = false;
    // Beast bounds the handshake itself, but a close waiting behind a stuck write is cut here.
    asio::steady_timer guard(impl->ws.get_executor(), impl->limits.handshakeTimeout);
    // The guard holds only a weak pointer, so it never keeps Impl alive. cancel below completes it
    // with an error, so only a real time-out cuts the connection.
    guard.async_wait([weak = std::weak_ptr<Impl>(impl)](boost::system::error_code ec) {
        if (auto strong = weak.lock(); strong && !ec) {
            strong->cut();
        }
    });
    websocket::close_reason closing(code);
    if (code != 0) {
        const std::string_view text(reason);
        // Beast's close reason has a fixed capacity; a longer text is cut to its max_size.
        closing.reason.assign(text.data(), std::min(text.size(), closing.reason.max_size()));
    }
    co_await impl->ws.async_close(closing, nothrow);
    guard.cancel();
    // Whatever the close handshake returned, the socket is closed so the reader ends.
    impl->cut();
}

void WebSocketConnection::abort() {
    impl_->cut();
}

} // namespace orvane::api
