#pragma once
// The API's error codes, each with its wire value and the HTTP status it is sent with.
#include <string_view>

namespace orvane::api {

enum class ApiErrorCode {
    internalError,
    invalidRequest,
    mediaAlreadyExists,
    patientNotFound,
    userNotFound,
    // Only when access is reserved to paired devices: no key or a wrong one, and too many wrong ones.
    unauthorized,
    tooManyRequests
};

constexpr std::string_view wireValue(ApiErrorCode code) {
    switch (code) {
    case ApiErrorCode::internalError:
        return "INTERNAL_ERROR";
    case ApiErrorCode::invalidRequest:
        return "INVALID_REQUEST";
    case ApiErrorCode::mediaAlreadyExists:
        return "MEDIA_ALREADY_EXISTS";
    case ApiErrorCode::patientNotFound:
        return "PATIENT_NOT_FOUND";
    case ApiErrorCode::userNotFound:
        return "USER_NOT_FOUND";
    case ApiErrorCode::unauthorized:
        return "UNAUTHORIZED";
    case ApiErrorCode::tooManyRequests:
        return "TOO_MANY_REQUESTS";
    }
    return "INTERNAL_ERROR";
}

constexpr int httpStatus(ApiErrorCode code) {
    switch (code) {
    case ApiErrorCode::internalError:
        return 500;
    case ApiErrorCode::invalidRequest:
        return 400;
    case ApiErrorCode::mediaAlreadyExists:
        return 409;
    case ApiErrorCode::patientNotFound:
    case ApiErrorCode::userNotFound:
        return 404;
    case ApiErrorCode::unauthorized:
        return 401;
    case ApiErrorCode::tooManyRequests:
        return 429;
    }
    return 500;
}

} // namespace orvane::api
