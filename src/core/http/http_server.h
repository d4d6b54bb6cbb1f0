#pragma once
// The HTTP/1.1 server: accepts connections on the app loop and runs one coroutine per connection
// (read a request, hand it to the handler, write the answer, again while the client keeps the
// connection alive). It bounds what a client may send: header size, body size (chosen per request
// once its header is read), memory held by bodies in flight, the pace of a body, idle time and the
// connections one address holds. A body may be streamed to a sink instead of being held in memory.
// Every answer carries a Date field. Beast stays inside http_server.cpp.
#include "core/http/body_sink.h"
#include "core/http/http_handler.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::http {

struct HttpServerOptions {
    // Largest request line plus header fields; more is answered 431 and the connection closed.
    std::size_t headerLimit = 16 * 1024;
    // Body limit of requests that `bodyLimitFor` does not raise; more is answered 413.
    std::uint64_t bodyLimit = 1024 * 1024;
    // Chooses the body limit of one request from its method, path and headers; unset means `bodyLimit`.
    std::function<std::uint64_t(const HttpRequest&)> bodyLimitFor;
    // The largest value `bodyLimitFor` may return (Beast checks a declared length against it early).
    std::uint64_t largestBodyLimit = 256ull * 1024 * 1024;
    // Looks at each request once its header is read, before its body: an answer given here is sent in
    // place of the handler's, and a body not read yet is not read at all (the connection is then
    // closed after the answer). Unset or nothing: the request goes on.
    std::function<std::optional<HttpResponse>(const HttpRequest&)> admission;
    // Chooses, once the header of a request with a body is read, a sink that takes the body as it
    // arrives (see BodySink); null, unset or failing: the body is held in memory.
    std::function<boost::asio::awaitable<std::shared_ptr<BodySink>>(const HttpRequest&)> bodySinkFor;
    // Bytes of request bodies all connections together may hold in memory at once (0: no limit). A
    // body takes its share as it arrives, never for bytes only announced: a body held whole counts
    // what its buffer holds, a streamed one what has arrived up to `streamedBodyCost` (what the
    // stream and its sink hold at most), a discarded one nothing. A request is answered 503 when the
    // budget has no room for its declared length (or for `streamedBodyCost`) once its header is read,
    // or when its body outgrows the room left, so that many large bodies at once cannot exhaust the
    // memory while bodies that arrive slowly hold next to none of it.
    std::uint64_t bodyMemoryBudget = 256ull * 1024 * 1024;
    std::uint64_t streamedBodyCost = 2 * 1024 * 1024;
    // The most a streamed body hands its sink in one call.
    std::size_t streamChunkSize = 256 * 1024;
    // Where the sendfile steps of file answers of at least `offloadedFileSize` bytes run (a worker
    // pool): reading a large original from disk must not hold up the other clients. Unset: the
    // connection's own executor.
    boost::asio::any_io_executor fileExecutor;
    std::uint64_t offloadedFileSize = 1024 * 1024;
    // A connection that makes no progress for this long (a request that does not arrive in full, a
    // client that reads no answer) is closed. A whole request header must arrive within it.
    std::chrono::milliseconds idleTimeout{30000};
    // A request body must arrive at `minBodyRate` bytes a second on average, counted from its start
    // once `bodyRateGrace` has passed (time spent by a sink is not counted); a slower one is cut and
    // its connection closed, so that a byte now and then cannot hold a connection and its share of
    // the budget for ever. 0: no minimum.
    std::uint64_t minBodyRate = 240;
    std::chrono::milliseconds bodyRateGrace{5000};
    // Most connections open at once, WebSockets included (0: no limit). Beyond it a new connection is
    // closed as soon as it is accepted, so that the process keeps descriptors for its files and the
    // clients already connected keep being served.
    std::size_t connectionLimit = 0;
    // Most connections one client address may hold open at once, WebSockets included (0: no limit).
    // Beyond it a new connection from that address is closed as soon as it is accepted, so that one
    // client cannot take the places of all the others.
    std::size_t connectionsPerAddress = 256;
    // Told when connections are refused at the limit: at the first refusal, then at most once per
    // `limitNoticeInterval` while refusals go on, with the number refused in silence in between.
    std::function<void(std::size_t limit, std::size_t refused)> onConnectionLimit;
    // The same for refusals at the limit of one address (the address of the refusal reported).
    std::function<void(const std::string& address, std::size_t limit, std::size_t refused)> onAddressLimit;
    std::chrono::milliseconds limitNoticeInterval{10000};
    // Told of a failure this server does not expect and gets over on its own (a handler that throws, a
    // sink that cannot be had, a connection ended by an error), with where it happened, for the log.
    std::function<void(const std::string& where, std::exception_ptr error)> onUnexpectedError;
    // The answers this server gives of its own accord to a body it refuses, in the application's words:
    // the 413 of a body over its limit, and the 503 of a body the memory budget has no room for
    // (`streamed`: a body going to a sink). Unset: the status with its plain-text reason.
    std::function<HttpResponse()> bodyTooLargeAnswer;
    std::function<HttpResponse(bool streamed)> serverBusyAnswer;
};

class HttpServer {
public:
    using Handler = HttpHandler;

    HttpServer(boost::asio::any_io_executor executor, Handler handler, HttpServerOptions options = {});
    // Closes the server (see close).
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds `address`:`port` (0 picks a free port) and starts accepting. Throws
    // boost::system::system_error when the address cannot be bound. Call on the executor's thread.
    void listen(const std::string& address, std::uint16_t port);
    // The bound port; 0 before listen.
    std::uint16_t port() const;
    // Bytes of the body memory budget taken now.
    std::uint64_t bodyMemoryInUse() const;
    // Stops accepting and cuts every open connection at once (no draining). Connections already
    // taken over (WebSockets) are not affected. Call on the executor's thread.
    void close();
    // Stops accepting and closes the connections that wait for a request; a request whose header has
    // arrived is read, handled and answered (with "Connection: close") for up to `gracePeriod`. Past
    // it the connections still open are cut, and `onCut` is told how many. Ends once no connection's
    // coroutine runs any more: a handler whose connection was cut has finished its work too. Answers
    // how many requests were cut. Connections already taken over (WebSockets) are not affected. Call
    // on the executor's thread.
    boost::asio::awaitable<std::size_t> shutDown(std::chrono::milliseconds gracePeriod,
                                                 std::function<void(std::size_t)> onCut = {});
    // What the accept loop and the connection coroutines share (defined in http_server.cpp); they
    // keep it alive after the server object is gone.
    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace orvane::http
