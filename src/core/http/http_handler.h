#pragma once
// What serves one request: the router, a middleware layer, or the whole chain.
#include "core/http/http_request.h"
#include "core/http/http_response.h"

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace orvane::http {

using HttpHandler = std::function<boost::asio::awaitable<HttpResponse>(const HttpRequest&)>;
// A layer around a handler: gets the inner handler, returns the wrapped one.
using HttpMiddleware = std::function<HttpHandler(HttpHandler)>;

} // namespace orvane::http
