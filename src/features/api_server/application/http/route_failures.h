#pragma once
// How one route answers its failures: which errors become a 400, a 404 or a 409, and the text of the
// route's own 500 for every other failure. Each handler has one such descriptor, a constant next to
// it, and answers whatever its body throws with `answer`. Errors are told apart by type only.
#include "features/api_server/application/http/http_response.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::api {

// What a request names, for the not-found answers (handlers fill in what they have decoded when the
// failure comes).
struct RequestNames {
    // Percent-decoded.
    std::string userId = {};
    // As received.
    std::string patientId = {};
};

struct RouteFailures {
    // Which missing things (NotFoundError) the route answers with a 404. Each level answers what the
    // one before does and more; what no level claims ends in the route's 500.
    enum class NotFound {
        none,
        // A missing user folder: 404 USER_NOT_FOUND "User folder not found: <user id>".
        userFolder,
        // And a missing patient: 404 PATIENT_NOT_FOUND "Patient with id '<patient id>' not found".
        userFolderOrPatient,
        // And anything else that is missing (a media file): 404 PATIENT_NOT_FOUND with the error's own
        // message; the API has no code of its own for a missing media.
        anything,
    };

    // The text of the 500 INTERNAL_ERROR that answers every failure not claimed below.
    std::string_view internalMessage;
    NotFound notFound = NotFound::none;
    // Invalid-argument errors (ArgumentError): 400 INVALID_REQUEST with their message, or this text when
    // their message is empty. Unset: they end in the 500.
    std::optional<std::string_view> invalidArgument = std::nullopt;
    // MediaAlreadyExistsException: 409 MEDIA_ALREADY_EXISTS with its message.
    bool mediaAlreadyExists = false;

    // The answer to `failure`, a failure of a request that named `names`.
    HttpResponse answer(const std::exception_ptr& failure, const RequestNames& names) const;
};

} // namespace orvane::api
