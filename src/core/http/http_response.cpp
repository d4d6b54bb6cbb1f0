/*
 * Builds the common kinds of answer. The typed helpers share one function that adds a single
 * Content-Type field and stores the body as a string. empty and upgrade set only the status or the
 * take-over function, leaving headers and body empty.
 */
#include "core/http/http_response.h"

namespace orvane::http {

namespace {
HttpResponse withType(int status, const char* contentType, std::string body) {
    HttpResponse response;
    response.status = status;
    // The header list is fresh, so this is its only field; a later set on the same name replaces
    // it.
    response.headers.add("Content-Type", contentType);
    response.body = std::move(body);
    return response;
}
} // namespace

HttpResponse HttpResponse::json(int status, std::string body) {
    return withType(status, "application/json", std::move(body));
}

HttpResponse HttpResponse::text(int status, std::string body) {
    return withType(status, "text/plain; charset=utf-8", std::move(body));
}

HttpResponse HttpResponse::html(int status, std::string body) {
    return withType(status, "text/html", std::move(body));
}

HttpResponse HttpResponse::empty(int status) {
    HttpResponse response;
    response.status = status;
    return response;
}

HttpResponse HttpResponse::upgrade(std::function<void(UpgradedConnection&&)> takeOver) {
    HttpResponse response;
    response.status = 101;
    // With takeOver set, the server passes the connection to it instead of writing this answer.
    response.takeOver = std::move(takeOver);
    return response;
}

} // namespace orvane::http
