#pragma once
// A connection that a handler has taken over from the HTTP server: the open socket, the request that
// asked for it (its header and body as Beast read them) and any bytes read past that request.
// Includes Beast: only the files that finish an upgrade include it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <memory>

namespace orvane::api {

// One place in the server's count of open connections, given back when destroyed. A taken-over
// connection keeps its place until it closes, so WebSockets count against the connection limit too.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    explicit ConnectionSlot(std::shared_ptr<std::size_t> openCount) : openCount_(std::move(openCount)) {
        ++*openCount_;
    }
    ConnectionSlot(ConnectionSlot&& other) noexcept = default;
    ConnectionSlot& operator=(ConnectionSlot&& other) noexcept {
        if (this != &other) {
            release();
            openCount_ = std::move(other.openCount_);
        }
        return *this;
    }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ~ConnectionSlot() { release(); }

private:
    void release() {
        if (openCount_) {
            --*openCount_;
            openCount_.reset();
        }
    }
    std::shared_ptr<std::size_t> openCount_;
};

struct UpgradedConnection {
    boost::asio::ip::tcp::socket socket;
    boost::beast::http::request<boost::beast::http::string_body> request;
    boost::beast::flat_buffer buffer;
    ConnectionSlot slot;
};

} // namespace orvane::api
