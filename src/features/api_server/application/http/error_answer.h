#pragma once
// The API's error answers: the error envelope of a code and a message as JSON, sent with the status
// that belongs to the code.
#include "features/api_server/application/http/http_response.h"
#include "features/api_server/domain/entities/api_error_code.h"

#include <string>

namespace orvane::api {

class ErrorAnswer {
public:
    static HttpResponse make(ApiErrorCode code, const std::string& message);
    // 404 USER_NOT_FOUND "User folder not found: <userId>" (the id decoded).
    static HttpResponse userNotFound(const std::string& userId);
    // 404 PATIENT_NOT_FOUND "Patient with id '<patientId>' not found" (the id as received).
    static HttpResponse patientNotFound(const std::string& patientId);
};

} // namespace orvane::api
