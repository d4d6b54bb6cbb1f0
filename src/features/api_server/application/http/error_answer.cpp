#include "features/api_server/application/http/error_answer.h"

#include "features/api_server/domain/entities/entities.h"

namespace orvane::api {

HttpResponse ErrorAnswer::make(ApiErrorCode code, const std::string& message) {
    return HttpResponse::json(httpStatus(code), errorBody(code, message));
}

HttpResponse ErrorAnswer::userNotFound(const std::string& userId) {
    return make(ApiErrorCode::userNotFound, "User folder not found: " + userId);
}

HttpResponse ErrorAnswer::patientNotFound(const std::string& patientId) {
    return make(ApiErrorCode::patientNotFound, "Patient with id '" + patientId + "' not found");
}

} // namespace orvane::api
