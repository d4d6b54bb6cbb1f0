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
#include <string>
#include <unordered_map>

namespace orvane::http {

// The server's count of open connections, in all and per client address.
struct ConnectionCounts {
    std::size_t open = 0;
    std::unordered_map<std::string, std::size_t> byAddress;
};

// One place in the server's count of open connections, given back when destroyed. A taken-over
// connection keeps its place until it closes, so WebSockets count against the connection limits too.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    ConnectionSlot(std::shared_ptr<ConnectionCounts> counts, std::string address)
        : counts_(std::move(counts)), address_(std::move(address)) {
        ++counts_->open;
        ++counts_->byAddress[address_];
    }
    ConnectionSlot(ConnectionSlot&& other) noexcept = default;
    ConnectionSlot& operator=(ConnectionSlot&& other) noexcept {
        if (this != &other) {
            release();
            counts_ = std::move(other.counts_);
            address_ = std::move(other.address_);
        }
        return *this;
    }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ~ConnectionSlot() { release(); }

private:
    void release() {
        if (!counts_) {
            return;
        }
        --counts_->open;
        // An address with no connection left is forgotten: the table never outgrows the open ones.
        auto entry = counts_->byAddress.find(address_);
        if (entry != counts_->byAddress.end() && --entry->second == 0) {
            counts_->byAddress.erase(entry);
        }
        counts_.reset();
    }
    std::shared_ptr<ConnectionCounts> counts_;
    std::string address_;
};

struct UpgradedConnection {
    boost::asio::ip::tcp::socket socket;
    boost::beast::http::request<boost::beast::http::string_body> request;
    boost::beast::flat_buffer buffer;
    ConnectionSlot slot;
};

} // namespace orvane::http
