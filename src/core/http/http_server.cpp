#include "core/http/http_server.h"

#include "core/async/offload.h"
#include "core/fs/unique_fd.h"
#include "core/http/http_date.h"
#include "core/http/upgraded_connection.h"
#include "core/text/ascii.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

namespace orvane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Errors of asynchronous steps come back as values: a client going away is ordinary, not exceptional.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// After an error answer the server stops sending but reads (and drops) what the client still sends
// for at most this long, so that the client sees the answer instead of a reset connection.
constexpr std::chrono::milliseconds lingerTime{2000};

// The Date field of answers (IMF-fixdate), made again only when the second has changed.
class DateField {
public:
    const std::string& now() {
        const std::int64_t second =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (second != second_) {
            second_ = second;
            text_ = formatHttpDate(second);
        }
        return text_;
    }

private:
    std::int64_t second_ = std::numeric_limits<std::int64_t>::min();
    std::string text_;
};

// One accepted connection. A watchdog coroutine closes the socket once `deadline` has passed;
// moving the deadline later is a plain assignment, so the per-request path arms no timer.
struct Connection {
    Connection(tcp::socket s, std::string address, ConnectionSlot place, DateField& dates)
        : socket(std::move(s)), remoteAddress(std::move(address)), timer(socket.get_executor()),
          slot(std::move(place)), dateField(dates) {}

    void expireAfter(std::chrono::milliseconds idle) { expireAt(Clock::now() + idle); }
    void expireAt(Clock::time_point when) {
        deadline = when;
        // The watchdog sleeps until the deadline it last saw, up to an idle time: woken, it takes
        // a nearer one.
        if (when < timer.expiry()) {
            timer.cancel();
        }
    }
    void noDeadline() { deadline = Clock::time_point::max(); }
    void finish() {
        finished = true;
        timer.cancel();
    }

    tcp::socket socket;
    // The client's address, read once when the connection is accepted (not once per request).
    std::string remoteAddress;
    asio::steady_timer timer;
    Clock::time_point deadline = Clock::time_point::max();
    bool finished = false;
    // From the moment a request's header has arrived until its answer is written: a shut-down lets
    // the request finish.
    bool inRequest = false;
    ConnectionSlot slot;
    // The server's, which outlives the connection's coroutine.
    DateField& dateField;
};

bool isMalformedRequest(const boost::system::error_code& ec) {
    if (ec.category() != beast::http::make_error_code(beast::http::error::bad_method).category()) {
        return false;
    }
    switch (static_cast<beast::http::error>(ec.value())) {
    case beast::http::error::bad_line_ending:
    case beast::http::error::bad_method:
    case beast::http::error::bad_target:
    case beast::http::error::bad_version:
    case beast::http::error::bad_field:
    case beast::http::error::bad_value:
    case beast::http::error::bad_content_length:
    case beast::http::error::bad_transfer_encoding:
    case beast::http::error::bad_chunk:
    case beast::http::error::bad_chunk_extension:
    case beast::http::error::bad_obs_fold:
    case beast::http::error::multiple_content_length:
    case beast::http::error::unexpected_body:
        return true;
    default:
        return false;
    }
}

HttpResponse bodyTooLarge(const HttpServerOptions& options) {
    return options.bodyTooLargeAnswer ? options.bodyTooLargeAnswer()
                                      : HttpResponse::text(413, "Payload Too Large");
}

// The refusal when the body memory budget has no room; `streamed` for a body going to a sink.
HttpResponse serverBusy(const HttpServerOptions& options, bool streamed) {
    return options.serverBusyAnswer ? options.serverBusyAnswer(streamed)
                                    : HttpResponse::text(503, "Service Unavailable");
}

// Refusals at a connection limit not yet reported, and when the last report was made.
struct RefusalNotices {
    std::size_t refusedSinceNotice = 0;
    std::optional<Clock::time_point> lastNotice;

    // Counts a refusal; true when it is time to report, with the ones refused in silence since the
    // last report (this one not counted) in `silent`.
    bool refuse(std::chrono::milliseconds interval, std::size_t& silent) {
        ++refusedSinceNotice;
        const auto now = Clock::now();
        if (lastNotice && now - *lastNotice < interval) {
            return false;
        }
        lastNotice = now;
        silent = std::exchange(refusedSinceNotice, 0) - 1;
        return true;
    }
};

// Tells the owner of the server of the failure being handled (called in a catch block).
void reportUnexpected(const HttpServerOptions& options, const std::string& where) {
    if (options.onUnexpectedError) {
        options.onUnexpectedError(where, std::current_exception());
    }
}

// How reading a request body ended.
enum class BodyOutcome {
    read,
    // A refusal was sent: the connection ends.
    refused,
    // The client went away, stalled or was cut.
    cut,
};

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
    std::shared_ptr<ConnectionCounts> counts = std::make_shared<ConnectionCounts>();
    // Refusals at the connection limit and at the limit of one address.
    RefusalNotices refusedOverall;
    RefusalNotices refusedPerAddress;
    DateField dateField;
    // Bytes of the body memory budget taken (see BodyReservation).
    std::uint64_t bodyMemoryInUse = 0;
    std::uint16_t port = 0;
    bool closed = false;
    // Woken (cancelled) when the last connection ends, for a shut-down waiting for that.
    std::optional<asio::steady_timer> allEnded;
};

namespace {

using State = HttpServer::State;

// One request's share of the body memory budget, given back when it goes out of scope.
class BodyReservation {
public:
    explicit BodyReservation(State& state) : state_(state) {}
    ~BodyReservation() { state_.bodyMemoryInUse -= amount_; }
    BodyReservation(const BodyReservation&) = delete;
    BodyReservation& operator=(const BodyReservation&) = delete;

    // Takes the share up to `total` bytes; false, with nothing more taken, when the budget has no room.
    bool growTo(std::uint64_t total) {
        if (total <= amount_) {
            return true;
        }
        const std::uint64_t more = total - amount_;
        if (!hasRoomFor(more)) {
            return false;
        }
        state_.bodyMemoryInUse += more;
        amount_ = total;
        return true;
    }
    // Whether `bytes` more would fit in the budget now (nothing is taken).
    bool hasRoomFor(std::uint64_t bytes) const {
        const std::uint64_t budget = state_.options.bodyMemoryBudget;
        return budget == 0 || state_.bodyMemoryInUse + bytes <= budget;
    }

private:
    State& state_;
    std::uint64_t amount_ = 0;
};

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

// The status line and header fields of an answer, in one buffer sized before it is filled. A JSON
// body with characters beyond ASCII gets the charset parameter; the length is the body's own.
std::string headerBlock(const HttpResponse& response, unsigned version, bool keepAlive,
                        std::optional<std::uint64_t> contentLength, bool jsonNeedsCharset,
                        std::string_view date) {
    static constexpr std::string_view charset = "; charset=utf-8";
    const auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(response.status));
    std::size_t size = 64 + reason.size() + charset.size() + date.size();
    for (const auto& [name, value] : response.headers.fields()) {
        size += name.size() + value.size() + 4;
    }
    std::string block;
    block.reserve(size);
    char number[24];
    block += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    block.append(number, std::to_chars(number, number + sizeof number, response.status).ptr);
    block += ' ';
    block += reason;
    block += "\r\nDate: ";
    block += date;
    block += "\r\n";
    for (const auto& [name, value] : response.headers.fields()) {
        if (equalsIgnoreCase(name, "content-length") || equalsIgnoreCase(name, "date")) {
            continue; // the length of the body that is sent, below, and the date above
        }
        block += name;
        block += ": ";
        block += value;
        if (jsonNeedsCharset && equalsIgnoreCase(name, "content-type") &&
            equalsIgnoreCase(value, "application/json")) {
            block += charset;
        }
        block += "\r\n";
    }
    if (contentLength) {
        block += "Content-Length: ";
        block.append(number, std::to_chars(number, number + sizeof number, *contentLength).ptr);
        block += "\r\n";
    }
    if (version >= 11 && !keepAlive) {
        block += "Connection: close\r\n";
    } else if (version < 11 && keepAlive) {
        block += "Connection: keep-alive\r\n";
    }
    block += "\r\n";
    return block;
}

// Writes the header block and a body held in memory, in as few system calls as the socket allows.
asio::awaitable<bool> writeBuffers(Connection& conn, const HttpServerOptions& options,
                                   std::string_view header, std::string_view body) {
    std::size_t sent = 0;
    const std::size_t total = header.size() + body.size();
    while (sent < total) {
        std::array<asio::const_buffer, 2> buffers;
        if (sent < header.size()) {
            buffers = {asio::buffer(header.substr(sent)), asio::buffer(body)};
        } else {
            buffers = {asio::buffer(body.substr(sent - header.size())), asio::const_buffer()};
        }
        conn.expireAfter(options.idleTimeout);
        auto [ec, n] = co_await conn.socket.async_write_some(buffers, nothrow);
        if (ec) {
            co_return false;
        }
        sent += n;
    }
    co_return true;
}

// sendfile(2) has no MSG_NOSIGNAL: writing to a peer that has gone raises SIGPIPE, whose default
// action ends the process. The signal is blocked on this thread for the call and, when the call raised
// it, taken off again, so that nothing of the process's signal set-up changes. The call may raise it
// and still succeed: a peer that goes while a large piece is sent makes the call end early with the
// bytes sent so far, the signal already raised.
ssize_t sendfileWithoutSigpipe(int socket, int file, off_t* offset, std::size_t count) {
    sigset_t pipe;
    sigset_t previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    const auto n = ::sendfile(socket, file, offset, count);
    const int error = errno;
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&previous, SIGPIPE)) {
        const timespec now{};
        while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

// One sendfile step run on `where`. It writes through its own duplicate of the socket's descriptor:
// should the connection be closed meanwhile, the number could be given to another client's socket,
// and the file's bytes must never go there.
asio::awaitable<ssize_t> sendfileOn(const asio::any_io_executor& where, int socket, int file, off_t& offset,
                                    std::size_t count, int& error) {
    core::UniqueFd own(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
    if (own.get() < 0) {
        error = errno;
        co_return -1;
    }
    const auto result = co_await core::offload(where, [&own, file, &offset, count] {
        const auto n = sendfileWithoutSigpipe(own.get(), file, &offset, count);
        return std::pair<ssize_t, int>(n, errno);
    });
    error = result.second;
    co_return result.first;
}

// After a write to the non-blocking socket that moved nothing and failed with `error`: true when it may
// be tried again (it was interrupted, or the socket has become writable), false when the answer
// cannot go on.
asio::awaitable<bool> mayWriteAgain(Connection& conn, int error) {
    if (error == EINTR) {
        co_return true;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
        co_return false;
    }
    auto [ec] = co_await conn.socket.async_wait(tcp::socket::wait_write, nothrow);
    co_return !ec;
}

// Sends the header block, then the file range with sendfile(2): the kernel moves the bytes from the
// page cache to the socket, so a 200 MB original never passes through this process's memory. The
// socket is non-blocking: a full send buffer means waiting for writability, and every step of
// progress moves the idle deadline.
asio::awaitable<bool> sendFile(Connection& conn, const HttpServerOptions& options, std::string_view header,
                               const HttpFileBody& file) {
    boost::system::error_code ec;
    conn.socket.native_non_blocking(true, ec);
    if (ec) {
        co_return false;
    }
    const int socket = conn.socket.native_handle();
    // The header goes out with the start of the file when the file has any bytes.
    const int more = file.length > 0 ? MSG_MORE : 0;
    while (!header.empty()) {
        const auto n = ::send(socket, header.data(), header.size(), MSG_NOSIGNAL | more);
        if (n >= 0) {
            header.remove_prefix(static_cast<std::size_t>(n));
            conn.expireAfter(options.idleTimeout);
            continue;
        }
        const int error = errno;
        const bool again = co_await mayWriteAgain(conn, error);
        if (!again) {
            co_return false;
        }
    }
    auto offset = static_cast<off_t>(file.offset);
    std::uint64_t left = file.length;
    const bool offloaded = options.fileExecutor && file.length >= options.offloadedFileSize;
    while (left > 0) {
        constexpr std::uint64_t largestStep = 1u << 30;
        const std::size_t step = std::min(left, largestStep);
        ssize_t n = 0;
        int error = 0;
        if (offloaded) {
            n = co_await sendfileOn(options.fileExecutor, socket, file.fd->get(), offset, step, error);
            if (!conn.socket.is_open()) {
                co_return false; // closed while the step ran
            }
        } else {
            n = sendfileWithoutSigpipe(socket, file.fd->get(), &offset, step);
            error = errno;
        }
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            conn.expireAfter(options.idleTimeout);
            continue;
        }
        if (n == 0) {
            co_return false; // the file became shorter than announced: the answer cannot be finished
        }
        const bool again = co_await mayWriteAgain(conn, error);
        if (!again) {
            co_return false;
        }
    }
    co_return true;
}

// Writes one answer (its body is moved out). A HEAD request gets the header only, with the length
// the body would have. GCC12-WORKAROUND: coroutine temporaries. Coroutines here take no class objects
// by value: g++ 12 mishandles temporaries passed that way into a co_await expression.
asio::awaitable<bool> writeResponse(Connection& conn, const HttpServerOptions& options,
                                    HttpResponse& response, unsigned version, bool keepAlive, bool headOnly) {
    const int status = response.status;
    const bool bodiless = status / 100 == 1 || status == 204 || status == 304;
    if (bodiless) {
        response.clearBody();
    }
    // Answers that never have a body carry no length (RFC 9110 forbids one on 1xx and 204); a 304
    // says nothing of it either: it would be the length of the 200 it stands for.
    std::optional<std::uint64_t> contentLength;
    if (!bodiless) {
        contentLength = response.bodyLength();
    }
    const bool jsonNeedsCharset = !response.file && !response.sharedBody && core::hasNonAscii(response.body);
    const std::string header =
        headerBlock(response, version, keepAlive, contentLength, jsonNeedsCharset, conn.dateField.now());
    if (headOnly) {
        co_return co_await writeBuffers(conn, options, header, {});
    }
    if (response.file) {
        co_return co_await sendFile(conn, options, header, *response.file);
    }
    const std::string_view body =
        response.sharedBody ? std::string_view(*response.sharedBody) : std::string_view(response.body);
    co_return co_await writeBuffers(conn, options, header, body);
}

// Writes the answer to `request`; true when the connection may carry another request (the answer went
// out and the connection is kept alive). A connection not kept alive is shut for sending.
asio::awaitable<bool> answerAndGoOn(Connection& conn, const HttpServerOptions& options,
                                    HttpResponse& response, const HttpRequest& request, unsigned version,
                                    bool keepAlive) {
    const bool written =
        co_await writeResponse(conn, options, response, version, keepAlive, request.method == "HEAD");
    if (!written) {
        co_return false;
    }
    if (!keepAlive) {
        boost::system::error_code ignored;
        conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return false;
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

// Answers a failed body read: 413 past the limit, 400 for a malformed body, nothing for a client that
// went away.
asio::awaitable<BodyOutcome> refuseBody(Connection& conn, const HttpServerOptions& options,
                                        const boost::system::error_code& ec, unsigned version) {
    std::optional<HttpResponse> refusal;
    if (ec == beast::http::error::body_limit) {
        refusal = bodyTooLarge(options);
    } else if (isMalformedRequest(ec)) {
        refusal = HttpResponse::text(400, "Bad Request");
    }
    if (!refusal) {
        co_return BodyOutcome::cut;
    }
    co_await answerAndClose(conn, options, *refusal, version);
    co_return BodyOutcome::refused;
}

// The pace a request body must keep (see HttpServerOptions::minBodyRate): once the grace period has
// passed, at least the minimum rate on average since the body began. Time the body spends waiting for
// its sink is not counted.
class BodyPace {
public:
    explicit BodyPace(const HttpServerOptions& options)
        : rate_(options.minBodyRate), grace_(options.bodyRateGrace), start_(Clock::now()) {}

    void arrived(std::uint64_t bytes) { received_ += bytes; }
    void paused(Clock::duration length) { start_ += length; }
    // When the body falls behind if nothing more arrives.
    Clock::time_point deadline() const {
        if (rate_ == 0) {
            return Clock::time_point::max();
        }
        const auto earned = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(received_) / static_cast<double>(rate_)));
        return start_ + std::max<Clock::duration>(grace_, earned);
    }

private:
    std::uint64_t rate_;
    std::chrono::milliseconds grace_;
    Clock::time_point start_;
    std::uint64_t received_ = 0;
};

// Where one request's body goes: to `sink` (streamed, or dropped when the sink discards it) or, with
// no sink, into `held`.
struct BodyTarget {
    BodySink* sink = nullptr;
    std::string* held = nullptr;
};

// Reads the rest of a body in pieces of at most `streamChunkSize` bytes, as they arrive, while it
// keeps its pace and the idle time. A streamed piece goes to the sink (the client is not read and
// the time does not run while the sink works); a held one is added to the body, whose buffer grows
// by doubling up to its declared length. Either way the body's share of the memory budget grows
// with what has arrived (see HttpServerOptions::bodyMemoryBudget).
asio::awaitable<BodyOutcome> readBody(Connection& conn, const HttpServerOptions& options,
                                      beast::flat_buffer& buffer,
                                      beast::http::request_parser<beast::http::string_body>& headerParser,
                                      const BodyTarget& target, BodyReservation& reservation,
                                      unsigned version) {
    beast::http::request_parser<beast::http::buffer_body> parser(std::move(headerParser));
    const auto declared = parser.content_length();
    // A small body needs no large piece; one of unknown length starts with 64 KiB.
    std::size_t size = std::max<std::size_t>(options.streamChunkSize, 1);
    if (!target.sink) {
        size = static_cast<std::size_t>(std::clamp<std::uint64_t>(declared.value_or(64 * 1024), 1, size));
    }
    // Beast reads as much as the buffer has room for: without room, 512 bytes a system call.
    buffer.reserve(size);
    auto chunk = std::make_unique_for_overwrite<char[]>(size);
    const bool discarded = target.sink && target.sink->discards();
    BodyPace pace(options);
    std::uint64_t arrived = 0;
    while (!parser.is_done()) {
        parser.get().body().data = chunk.get();
        parser.get().body().size = size;
        conn.expireAt(std::min(Clock::now() + options.idleTimeout, pace.deadline()));
        auto [ec, n] = co_await beast::http::async_read_some(conn.socket, buffer, parser, nothrow);
        if (ec == beast::http::error::need_buffer) {
            ec = {}; // the piece is full
        }
        if (ec) {
            co_return co_await refuseBody(conn, options, ec, version);
        }
        const std::size_t got = size - parser.get().body().size;
        if (got == 0) {
            continue;
        }
        pace.arrived(got);
        arrived += got;
        std::uint64_t share = 0;
        if (target.sink) {
            share = discarded ? 0 : std::min(arrived, options.streamedBodyCost);
        } else if (target.held->capacity() - target.held->size() < got) {
            const std::uint64_t needed = target.held->size() + got;
            share = std::max<std::uint64_t>(needed, 2 * target.held->capacity());
            if (declared) {
                share = std::clamp(share, needed, std::max(needed, *declared));
            }
        }
        const bool withinBudget = reservation.growTo(share);
        if (!withinBudget) {
            HttpResponse refusal = serverBusy(options, target.sink != nullptr);
            co_await answerAndClose(conn, options, refusal, version);
            co_return BodyOutcome::refused;
        }
        if (target.sink) {
            conn.noDeadline();
            const auto writing = Clock::now();
            co_await target.sink->write(std::string_view(chunk.get(), got));
            pace.paused(Clock::now() - writing);
        } else {
            target.held->reserve(
                static_cast<std::size_t>(std::max<std::uint64_t>(share, target.held->capacity())));
            target.held->append(chunk.get(), got);
        }
    }
    if (target.sink) {
        conn.noDeadline();
        co_await target.sink->finish();
    }
    co_return BodyOutcome::read;
}

// Runs the handler on `request`; a handler that fails is answered 500 and its connection not kept.
asio::awaitable<HttpResponse> handle(State& state, Connection& conn, const HttpRequest& request,
                                     bool& keepAlive) {
    // The handler may take as long as it needs (an upload being stored).
    conn.noDeadline();
    try {
        co_return co_await state.handler(request);
    } catch (...) {
        // The handler chain normally answers its own failures; this is the last guard.
        reportUnexpected(state.options, "Handling " + request.method + " " + request.path);
    }
    keepAlive = false;
    co_return HttpResponse::text(500, "Internal Server Error");
}

asio::awaitable<void> serveRequests(State& state, Connection& conn) {
    const HttpServerOptions& options = state.options;
    beast::flat_buffer buffer;
    for (;;) {
        conn.inRequest = false;
        if (state.closed) {
            co_return; // shut down: no further request is taken
        }
        BodyReservation reservation(state);
        beast::http::request_parser<beast::http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
        parser.body_limit(options.largestBodyLimit);

        conn.expireAfter(options.idleTimeout);
        auto [headerError, headerBytes] =
            co_await beast::http::async_read_header(conn.socket, buffer, parser, nothrow);
        if (headerError) {
            std::optional<HttpResponse> refusal;
            if (headerError == beast::http::error::header_limit) {
                refusal = HttpResponse::text(431, "Request Header Fields Too Large");
            } else if (headerError == beast::http::error::body_limit) {
                refusal = bodyTooLarge(options);
            } else if (isMalformedRequest(headerError)) {
                refusal = HttpResponse::text(400, "Bad Request");
            }
            if (refusal) {
                co_await answerAndClose(conn, options, *refusal, 11);
            }
            co_return; // otherwise the client closed, stalled or was cut
        }

        conn.inRequest = true;
        const auto& head = parser.get();
        const unsigned version = head.version();
        bool keepAlive = head.keep_alive();
        HttpRequest request =
            HttpRequest::make(std::string(head.method_string()), std::string(head.target()), version);
        request.headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
        for (const auto& field : head) {
            request.headers.add(std::string(field.name_string()), std::string(field.value()));
        }
        request.remoteAddress = conn.remoteAddress;

        bool hadBody = false;
        std::optional<HttpResponse> refusal;
        if (options.admission) {
            refusal = options.admission(request);
        }
        if (refusal) {
            if (!parser.is_done()) {
                // The body is never read: the connection cannot be used for another request.
                co_await answerAndClose(conn, options, *refusal, version);
                co_return;
            }
            const bool goesOn = co_await answerAndGoOn(conn, options, *refusal, request, version, keepAlive);
            if (!goesOn) {
                co_return;
            }
            continue;
        }

        if (!parser.is_done()) {
            const std::uint64_t limit =
                options.bodyLimitFor ? options.bodyLimitFor(request) : options.bodyLimit;
            // GCC12-WORKAROUND: co_await in a condition. g++ 12 miscompiles a co_await inside an if
            // with an init-statement or in a condition, so these coroutines test plain booleans.
            const bool declaredTooLarge = parser.content_length() && *parser.content_length() > limit;
            if (declaredTooLarge) {
                HttpResponse refusal = bodyTooLarge(options);
                co_await answerAndClose(conn, options, refusal, version);
                co_return;
            }
            parser.body_limit(limit);
            parser.eager(true);
            std::shared_ptr<BodySink> sink;
            if (options.bodySinkFor) {
                try {
                    sink = co_await options.bodySinkFor(request);
                } catch (...) {
                    reportUnexpected(options, "Choosing where a request body goes");
                    sink.reset(); // the body is then held in memory, as when no sink is offered
                }
            }
            const bool discarded = sink && sink->discards();
            if (discarded && expectsContinue(request)) {
                // The answer does not depend on the body: it goes out at once, and since the body is
                // never asked for, the connection ends.
                request.bodySink = std::move(sink);
                HttpResponse response = co_await handle(state, conn, request, keepAlive);
                co_await answerAndClose(conn, options, response, version);
                co_return;
            }
            // Nothing is taken yet: a body takes its share as it arrives.
            const std::uint64_t expected = discarded ? 0
                                           : sink    ? options.streamedBodyCost
                                                     : parser.content_length().value_or(0);
            const bool withinBudget = reservation.hasRoomFor(expected);
            if (!withinBudget) {
                HttpResponse refusal = serverBusy(options, sink != nullptr);
                co_await answerAndClose(conn, options, refusal, version);
                co_return;
            }
            if (expectsContinue(request)) {
                static constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
                conn.expireAfter(options.idleTimeout);
                auto [ec, n] = co_await asio::async_write(conn.socket, asio::buffer(continueLine), nothrow);
                if (ec) {
                    co_return;
                }
            }
            const BodyTarget target{sink.get(), &request.body};
            const BodyOutcome outcome =
                co_await readBody(conn, options, buffer, parser, target, reservation, version);
            if (outcome != BodyOutcome::read) {
                co_return;
            }
            request.bodySink = std::move(sink);
            hadBody = true;
        }

        HttpResponse response = co_await handle(state, conn, request, keepAlive);
        if (state.closed) {
            keepAlive = false; // the server shuts down: this answer is the connection's last
        }

        // A connection is only taken over after a request without a body (a WebSocket upgrade): the
        // parser of a body no longer holds the request.
        if (response.takesOverConnection() && hadBody) {
            co_return;
        }
        if (response.takesOverConnection()) {
            conn.finish();
            auto takeOver = std::move(response.takeOver);
            takeOver(UpgradedConnection{std::move(conn.socket), parser.release(), std::move(buffer),
                                        std::move(conn.slot)});
            co_return;
        }

        const bool goesOn = co_await answerAndGoOn(conn, options, response, request, version, keepAlive);
        if (!goesOn) {
            co_return;
        }
    }
}

asio::awaitable<void> serve(std::shared_ptr<State> state, std::shared_ptr<Connection> conn) {
    try {
        co_await serveRequests(*state, *conn);
    } catch (...) {
        // Out of memory or a failing take-over: this connection ends, the server goes on.
        reportUnexpected(state->options, "Serving a connection");
    }
    conn->finish();
    boost::system::error_code ignored;
    conn->socket.close(ignored);
    conn->slot = ConnectionSlot();
    state->connections.erase(conn);
    if (state->connections.empty() && state->allEnded) {
        state->allEnded->cancel();
    }
}

// Waits until no connection is open any more, or until `deadline`.
asio::awaitable<void> connectionsEnded(State& state, Clock::time_point deadline) {
    while (!state.connections.empty() && Clock::now() < deadline) {
        state.allEnded->expires_at(deadline);
        co_await state.allEnded->async_wait(nothrow);
    }
}

// Why a new connection is refused, if it is: the server's limit, or the limit of its address.
enum class Refusal { none, overall, perAddress };

Refusal refusalOf(const State& state, const std::string& address) {
    const HttpServerOptions& options = state.options;
    if (options.connectionLimit != 0 && state.counts->open >= options.connectionLimit) {
        return Refusal::overall;
    }
    if (options.connectionsPerAddress != 0) {
        auto entry = state.counts->byAddress.find(address);
        if (entry != state.counts->byAddress.end() && entry->second >= options.connectionsPerAddress) {
            return Refusal::perAddress;
        }
    }
    return Refusal::none;
}

// Closes a connection accepted beyond a limit and reports the burst of refusals now and then.
void refuse(State& state, tcp::socket& socket, Refusal why, const std::string& address) {
    boost::system::error_code ignored;
    socket.close(ignored);
    const HttpServerOptions& options = state.options;
    std::size_t silent = 0;
    if (why == Refusal::overall) {
        if (state.refusedOverall.refuse(options.limitNoticeInterval, silent) && options.onConnectionLimit) {
            options.onConnectionLimit(options.connectionLimit, silent);
        }
        return;
    }
    if (state.refusedPerAddress.refuse(options.limitNoticeInterval, silent) && options.onAddressLimit) {
        options.onAddressLimit(address, options.connectionsPerAddress, silent);
    }
}

std::string addressOf(const tcp::socket& socket) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    return ec ? std::string() : peer.address().to_string();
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
        std::string address = addressOf(socket);
        const Refusal why = refusalOf(*state, address);
        if (why != Refusal::none) {
            refuse(*state, socket, why, address);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        ConnectionSlot slot(state->counts, address);
        auto conn = std::make_shared<Connection>(std::move(socket), std::move(address), std::move(slot),
                                                 state->dateField);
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

std::uint64_t HttpServer::bodyMemoryInUse() const {
    return state_->bodyMemoryInUse;
}

void HttpServer::close() {
    state_->closed = true;
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    auto open = state_->connections;
    for (const auto& conn : open) {
        conn->socket.close(ignored);
    }
}

asio::awaitable<std::size_t> HttpServer::shutDown(std::chrono::milliseconds gracePeriod,
                                                  std::function<void(std::size_t)> onCut) {
    // The state is held: the server object may go while this waits.
    std::shared_ptr<State> state = state_;
    state->closed = true;
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    auto open = state->connections;
    for (const auto& conn : open) {
        if (!conn->inRequest) {
            conn->socket.close(ignored);
        }
    }
    if (!state->allEnded) {
        state->allEnded.emplace(state->executor);
    }
    co_await connectionsEnded(*state, Clock::now() + gracePeriod);
    const std::size_t cut = state->connections.size();
    if (cut > 0) {
        open = state->connections;
        for (const auto& conn : open) {
            conn->socket.close(ignored);
        }
        if (onCut) {
            onCut(cut);
        }
        // Each cut request's next step on its socket fails at once; a handler still at its disk or
        // image work ends when that work does.
        co_await connectionsEnded(*state, Clock::time_point::max());
    }
    co_return cut;
}

} // namespace orvane::http
