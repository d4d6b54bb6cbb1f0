#pragma once
// The routing table: entries tried in the order they were added; the first whose method (the request
// method upper-cased) and path pattern both match handles the request. Adding a GET route also adds,
// just before it, a HEAD route that answers the same status and headers with an empty body. A route
// may stream its body: it then names the sink that takes the body as it arrives.
#include "core/http/body_sink.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/http/route_pattern.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::http {

class Router {
public:
    // Path parameters in path order, still percent-encoded.
    using Params = std::vector<std::string>;
    // The parameters are the handler's to keep (it may move them out).
    using Handler = std::function<boost::asio::awaitable<HttpResponse>(const HttpRequest&, Params&)>;
    // Chooses, once the request's header is read, the sink its body streams to; null: the body is
    // held in memory after all.
    using BodySinkFor =
        std::function<boost::asio::awaitable<std::shared_ptr<BodySink>>(const HttpRequest&, Params&)>;

    struct Entry {
        std::string method;
        RoutePattern pattern;
        Handler handler;
        // A HEAD entry made for a GET route: its answer loses its body.
        bool dropsBody = false;
        // Set for a route whose body streams to a sink rather than being held in memory.
        BodySinkFor bodySink = {};
    };

    // Adds one entry; a GET also adds its HEAD entry first. The method is compared upper-cased.
    void add(std::string_view method, std::string_view pattern, Handler handler, BodySinkFor bodySink = {});
    void get(std::string_view pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
    void post(std::string_view pattern, Handler handler) { add("POST", pattern, std::move(handler)); }
    void put(std::string_view pattern, Handler handler) { add("PUT", pattern, std::move(handler)); }

    // Answers with the first matching entry, or 404 "Route not found" (plain text) when none matches.
    boost::asio::awaitable<HttpResponse> handle(const HttpRequest& request) const;
    // Whether the route that would handle the request streams its body.
    bool streamsBody(const HttpRequest& request) const;
    // The sink the route that would handle the request streams its body to; null for a route that
    // does not stream, or when no route matches.
    boost::asio::awaitable<std::shared_ptr<BodySink>> bodySinkFor(const HttpRequest& request) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    // The first entry that matches, its path parameters appended to `params`; null when none does.
    const Entry* _find(const HttpRequest& request, Params& params) const;

    std::vector<Entry> entries_;
};

} // namespace orvane::http
