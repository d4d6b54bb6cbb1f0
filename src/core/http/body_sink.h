#pragma once
// Takes a request body as it arrives instead of letting the server hold it whole in memory (an upload
// of hundreds of megabytes). The server chooses a sink per request once the header is read, gives it
// the body in order, tells it the end, and hands the sink to the handler with the request. A sink may
// also stand for a body nobody needs (see `discards`).
#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace orvane::http {

class BodySink {
public:
    virtual ~BodySink() = default;
    // The next bytes of the body; they stay valid until the call completes. The server reads no more
    // of the body meanwhile. Failures are kept for the handler to report, not thrown: the rest of the
    // body is still read, so that the answer reaches the client.
    virtual boost::asio::awaitable<void> write(std::string_view bytes) = 0;
    // The whole body has arrived. Not called when the body was cut off: the sink is then dropped.
    virtual boost::asio::awaitable<void> finish() = 0;
    // True when the handler answers without looking at the body (a request refused whatever it
    // holds): the body is read and dropped and takes nothing of the memory budget, and a client that
    // waits for "100 Continue" is answered at once instead, its body never asked for.
    virtual bool discards() const { return false; }
};

} // namespace orvane::http
