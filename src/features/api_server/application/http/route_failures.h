#pragma once
// How one route answers its failures: which errors become a 400, a 404 or a 409, and the text of the
// route's own 500 for every other failure. Each handler has one such descriptor, a constant next to
// it, and runs its work through `answered`, which logs whatever the work throws and answers it with
// `answer`. Errors are told apart by type only.
#include "core/http/http_response.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::log {
class ILogRepository;
}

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
    http::HttpResponse answer(const std::exception_ptr& failure, const RequestNames& names) const;
};

// What a handler does for its request, as a coroutine that may throw.
using RouteWork = std::function<boost::asio::awaitable<http::HttpResponse>()>;

// Runs a handler's work; a failure is logged under `logMessage` and answered as `route` says, for what
// `names` holds by then.
//
// GCC12-WORKAROUND: coroutine temporaries. g++ 12 destroys twice a temporary made by
// brace-initialisation or by a conversion (a lambda turned into std::function) when it is passed by
// value to a coroutine inside a co_await expression. Handlers name such arguments first (`RouteWork
// work = ...; co_await answered(..., work, ...)`), and the work is taken by reference.
boost::asio::awaitable<http::HttpResponse> answered(log::ILogRepository& log, const RouteWork& work,
                                                    std::string_view logMessage, const RouteFailures& route,
                                                    const RequestNames& names);

} // namespace orvane::api
