#pragma once
// One HTTP answer as handlers build it: status, ordered header fields and the whole body. The body
// may instead be a range of an open file (sent with sendfile, never read into memory) or a buffer
// shared with a cache (sent as it is, without a copy). A handler may also ask to take the connection
// over (a WebSocket upgrade): the server then writes nothing and hands the connection to `takeOver`.
#include "core/fs/unique_fd.h"
#include "core/http/http_headers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::http {

// The socket and the request of a connection that a handler takes over (see upgraded_connection.h).
struct UpgradedConnection;

// `length` bytes of an open file from `offset`.
struct HttpFileBody {
    std::shared_ptr<const core::UniqueFd> fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;
    // When set, sent in place of `body` (one of the two at most).
    std::optional<HttpFileBody> file;
    std::shared_ptr<const std::string> sharedBody;
    // When set, the connection leaves the HTTP server and is given to this function instead of an answer.
    std::function<void(UpgradedConnection&&)> takeOver;

    bool takesOverConnection() const { return static_cast<bool>(takeOver); }
    // The length of the body, whichever form it has.
    std::uint64_t bodyLength() const {
        return file ? file->length : sharedBody ? sharedBody->size() : body.size();
    }
    // Drops the body, whichever form it has.
    void clearBody() {
        body.clear();
        file.reset();
        sharedBody.reset();
    }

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

} // namespace orvane::http
