/*
 * Each answer is a JSON `errorBody` of a code and a message. `make` takes the status from
 * `httpStatus(code)`. `bodyTooLarge` and `serverBusy` set 413 and 503 directly rather than taking
 * the code's status.
 */
#include "features/api_server/application/http/error_answer.h"

#include "features/api_server/domain/entities/entities.h"

namespace orvane::api {

http::HttpResponse ErrorAnswer::make(ApiErrorCode code, const std::string& message) {
    return http::HttpResponse::json(httpStatus(code), errorBody(code, message));
}

http::HttpResponse ErrorAnswer::userNotFound(const std::string& userId) {
    // The id goes into the message exactly as the caller passes it; no decoding happens here.
    return make(ApiErrorCode::userNotFound, "User folder not found: " + userId);
}

http::HttpResponse ErrorAnswer::patientNotFound(const std::string& patientId) {
    return make(ApiErrorCode::patientNotFound, "Patient with id '" + patientId + "' not found");
}

http::HttpResponse ErrorAnswer::bodyTooLarge() {
    return http::HttpResponse::json(413, errorBody(ApiErrorCode::invalidRequest, "Request body too large"));
}

// `streamed` changes only the message; the status and code stay the same.
http::HttpResponse ErrorAnswer::serverBusy(bool streamed) {
    return http::HttpResponse::json(
        503, errorBody(ApiErrorCode::internalError,
                       streamed ? "Server busy: too many uploads in progress, try again later"
                                : "Server busy: too many requests in progress, try again later"));
}

} // namespace orvane::api
