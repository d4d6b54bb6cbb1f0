#pragma once
// One HTTP answer as handlers build it: status, ordered header fields and the whole body. A handler
// may instead ask to take the connection over (a WebSocket upgrade): the server then writes nothing
// and hands the connection to `takeOver`.
#include "features/api_server/application/http/http_headers.h"

#include <functional>
#include <string>

namespace orvane::api {

// The socket and the request of a connection that a handler takes over (see upgraded_connection.h).
struct UpgradedConnection;

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;
    // When set, the connection leaves the HTTP server and is given to this function instead of an answer.
    std::function<void(UpgradedConnection&&)> takeOver;

    bool takesOverConnection() const { return static_cast<bool>(takeOver); }

    // "Content-Type": "application/json".
    static HttpResponse json(int status, std::string body);
    // "Content-Type": "text/plain; charset=utf-8".
    static HttpResponse text(int status, std::string body);
    // "Content-Type": "text/html".
    static HttpResponse html(int status, std::string body);
    // No body and no header of its own.
    static HttpResponse empty(int status);
    // A connection take-over.
    static HttpResponse upgrade(std::function<void(UpgradedConnection&&)> takeOver);
};

} // namespace orvane::api
