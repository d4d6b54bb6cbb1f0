/*
 * Keeps routes in insertion order and sends each request to the first entry whose method and
 * pattern match, awaiting its handler with the captured path parameters. Each GET route gets a
 * HEAD twin placed before it, and the twin's answer is emptied.
 */
#include "features/api_server/application/http/router.h"

#include "core/text/ascii.h"

namespace orvane::api {

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
    std::string name = core::toUpperAscii(method);
    if (name == "GET") {
        // The handler is copied here because the GET entry below moves it.
        entries_.push_back(Entry{"HEAD", RoutePattern(pattern), handler, true});
    }
    entries_.push_back(Entry{std::move(name), RoutePattern(pattern), std::move(handler), false});
}

boost::asio::awaitable<HttpResponse> Router::handle(const HttpRequest& request) const {
    Params params;
    params.reserve(RoutePattern::kMaxParameters);
    for (const Entry& entry : entries_) {
        if (!core::equalsIgnoreCase(request.method, entry.method) ||
            !entry.pattern.match(request.path, &params)) {
            continue;
        }
        HttpResponse response = co_await entry.handler(request, params);
        if (entry.dropsBody) {
            response.clearBody();
            // Only an existing content-length is set to zero; none is added when it is absent.
            if (response.headers.contains("content-length")) {
                response.headers.set("content-length", "0");
            }
        }
        co_return response;
    }
    co_return HttpResponse::text(404, "Route not found");
}

} // namespace orvane::api
