#pragma once
// One HTTP request as handlers see it: method, target split into path and query, header fields and
// the whole body, or the sink that took the body as it arrived. The path stays percent-encoded; query
// parameters are decoded once.
#include "core/http/http_headers.h"

#include <memory>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::http {

class BodySink;

struct HttpRequest {
    std::string method;
    // The request target as sent ("/api/ws?userId=a").
    std::string target;
    // The target up to "?" (still percent-encoded).
    std::string path;
    // The text after "?" (empty when there is none).
    std::string query;
    // Query parameters in order, names and values decoded ("+" is a space).
    std::vector<std::pair<std::string, std::string>> queryParameters;
    HttpHeaders headers;
    std::string body;
    // The sink that took the body as it arrived (then `body` is empty); unset for a body held in memory.
    std::shared_ptr<BodySink> bodySink;
    // 11 for HTTP/1.1, 10 for HTTP/1.0.
    unsigned version = 11;
    // The client's IP address as text ("192.168.1.20"); empty when unknown.
    std::string remoteAddress;

    // A request with its target split into path, query and query parameters.
    static HttpRequest make(std::string method, std::string target, unsigned version = 11);

    // The value of the last query parameter with this name, or nothing.
    std::optional<std::string_view> queryParameter(std::string_view name) const;
};

} // namespace orvane::http
