#pragma once
// The routing table: entries tried in the order they were added; the first whose method (the request
// method upper-cased) and path pattern both match handles the request. Adding a GET route also adds,
// just before it, a HEAD route that answers the same status and headers with an empty body.
#include "features/api_server/application/http/http_request.h"
#include "features/api_server/application/http/http_response.h"
#include "features/api_server/application/http/route_pattern.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::api {

class Router {
public:
    // Path parameters in path order, still percent-encoded.
    using Params = std::vector<std::string>;
    // The parameters are the handler's to keep (it may move them out).
    using Handler = std::function<boost::asio::awaitable<HttpResponse>(const HttpRequest&, Params&)>;

    struct Entry {
        std::string method;
        RoutePattern pattern;
        Handler handler;
        // A HEAD entry made for a GET route: its answer loses its body.
        bool dropsBody = false;
    };

    // Adds one entry; a GET also adds its HEAD entry first. The method is compared upper-cased.
    void add(std::string_view method, std::string_view pattern, Handler handler);
    void get(std::string_view pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
    void post(std::string_view pattern, Handler handler) { add("POST", pattern, std::move(handler)); }
    void put(std::string_view pattern, Handler handler) { add("PUT", pattern, std::move(handler)); }

    // Answers with the first matching entry, or 404 "Route not found" (plain text) when none matches.
    boost::asio::awaitable<HttpResponse> handle(const HttpRequest& request) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

} // namespace orvane::api
