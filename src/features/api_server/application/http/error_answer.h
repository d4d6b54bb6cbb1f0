#pragma once
// The API's error answers: the error envelope of a code and a message as JSON, sent with the status
// that belongs to the code.
#include "core/http/http_response.h"
#include "features/api_server/domain/entities/api_error_code.h"

#include <string>

namespace orvane::api {

class ErrorAnswer {
public:
    static http::HttpResponse make(ApiErrorCode code, const std::string& message);
    // 404 USER_NOT_FOUND "User folder not found: <userId>" (the id decoded).
    static http::HttpResponse userNotFound(const std::string& userId);
    // 404 PATIENT_NOT_FOUND "Patient with id '<patientId>' not found" (the id as received).
    static http::HttpResponse patientNotFound(const std::string& patientId);
    // The HTTP server's own refusals of a body, in the API's words: 413 INVALID_REQUEST "Request body
    // too large", and the 503 INTERNAL_ERROR of a full body memory budget ("Server busy: ..."), which
    // names uploads when the body was `streamed`.
    static http::HttpResponse bodyTooLarge();
    static http::HttpResponse serverBusy(bool streamed);
};

} // namespace orvane::api
