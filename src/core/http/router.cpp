/*
 * Keeps the routing table as a list searched in order. `add` upper-cases the method and, for GET,
 * first pushes a HEAD entry that shares the pattern, handler and sink. `handle`, `streamsBody` and
 * `bodySinkFor` each run `_find` again, so for one request they all pick the same entry.
 */
#include "core/http/router.h"

#include "core/text/ascii.h"

namespace orvane::http {

void Router::add(std::string_view method, std::string_view pattern, Handler handler, BodySinkFor bodySink) {
    std::string name = core::toUpperAscii(method);
    if (name == "GET") {
        // The handler and sink are copied here, not moved, because the GET entry below still needs
        // them.
        entries_.push_back(Entry{"HEAD", RoutePattern(pattern), handler, true, bodySink});
    }
    entries_.push_back(
        Entry{std::move(name), RoutePattern(pattern), std::move(handler), false, std::move(bodySink)});
}

const Router::Entry* Router::_find(const HttpRequest& request, Params& params) const {
    for (const Entry& entry : entries_) {
        // `match` leaves `params` unchanged when it fails, so only the chosen entry's parameters
        // end up in `params`.
        if (core::equalsIgnoreCase(request.method, entry.method) &&
            entry.pattern.match(request.path, &params)) {
            return &entry;
        }
    }
    return nullptr;
}

boost::asio::awaitable<HttpResponse> Router::handle(const HttpRequest& request) const {
    Params params;
    // No pattern has more than `kMaxParameters` parameters, so this reserve covers any match.
    params.reserve(RoutePattern::kMaxParameters);
    const Entry* entry = _find(request, params);
    if (!entry) {
        co_return HttpResponse::text(404, "Route not found");
    }
    HttpResponse response = co_await entry->handler(request, params);
    if (entry->dropsBody) {
        response.clearBody();
        // For HEAD, a content-length header is rewritten to 0 only when the handler set one.
        if (response.headers.contains("content-length")) {
            response.headers.set("content-length", "0");
        }
    }
    co_return response;
}

bool Router::streamsBody(const HttpRequest& request) const {
    Params params;
    const Entry* entry = _find(request, params);
    return entry && entry->bodySink;
}

boost::asio::awaitable<std::shared_ptr<BodySink>> Router::bodySinkFor(const HttpRequest& request) const {
    Params params;
    const Entry* entry = _find(request, params);
    if (!entry || !entry->bodySink) {
        co_return nullptr;
    }
    co_return co_await entry->bodySink(request, params);
}

} // namespace orvane::http
