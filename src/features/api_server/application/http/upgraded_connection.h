#pragma once
// A connection that a handler has taken over from the HTTP server: the open socket, the request that
// asked for it (its header and body as Beast read them) and any bytes read past that request.
// Includes Beast: only the files that finish an upgrade include it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace orvane::api {

struct UpgradedConnection {
    boost::asio::ip::tcp::socket socket;
    boost::beast::http::request<boost::beast::http::string_body> request;
    boost::beast::flat_buffer buffer;
};

} // namespace orvane::api
