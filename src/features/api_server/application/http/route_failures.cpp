/*
 * Turns a route's failure into its HTTP answer. answered runs the work, catches whatever it throws
 * and logs it, then hands the exception to RouteFailures::answer. answer rethrows the exception to
 * choose an answer by its type. notFoundAnswer climbs the NotFound levels in order, so a higher
 * level answers everything a lower one does. Whatever is left unclaimed becomes the route's own
 * 500, and so does a null exception pointer.
 */
#include "features/api_server/application/http/route_failures.h"

#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "features/api_server/application/http/error_answer.h"
#include "features/log/domain/i_log_repository.h"

namespace orvane::api {

namespace {

// The 404 for a missing thing under `level`; nothing when the level does not claim it.
std::optional<http::HttpResponse> notFoundAnswer(const core::NotFoundError& error,
                                                 RouteFailures::NotFound level, const RequestNames& names) {
    using Missing = core::NotFoundError::Missing;
    using NotFound = RouteFailures::NotFound;
    if (level == NotFound::none) {
        return std::nullopt;
    }
    // A missing user folder is checked before the level is compared further, so every level above
    // none answers it. For example, level userFolder with a missing patient falls through to the
    // nullopt below and ends in the 500.
    if (error.missing() == Missing::userFolder) {
        return ErrorAnswer::userNotFound(names.userId);
    }
    if (level == NotFound::userFolder) {
        return std::nullopt;
    }
    if (error.missing() == Missing::patient) {
        return ErrorAnswer::patientNotFound(names.patientId);
    }
    if (level == NotFound::userFolderOrPatient) {
        return std::nullopt;
    }
    return ErrorAnswer::make(ApiErrorCode::patientNotFound, error.message());
}

} // namespace

http::HttpResponse RouteFailures::answer(const std::exception_ptr& failure, const RequestNames& names) const {
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const core::ArgumentError& error) {
        // With invalidArgument unset, this catch ends without returning and the failure falls
        // through to the 500 at the end.
        if (invalidArgument) {
            return ErrorAnswer::make(ApiErrorCode::invalidRequest, error.message().empty()
                                                                       ? std::string(*invalidArgument)
                                                                       : error.message());
        }
    } catch (const core::NotFoundError& error) {
        if (auto answer = notFoundAnswer(error, notFound, names)) {
            return std::move(*answer);
        }
    } catch (const core::MediaAlreadyExistsException& error) {
        if (mediaAlreadyExists) {
            return ErrorAnswer::make(ApiErrorCode::mediaAlreadyExists, error.message());
        }
    } catch (...) {
        // Any other failure is a 500; the handler that asks for the answer has logged the failure.
    }
    return ErrorAnswer::make(ApiErrorCode::internalError, std::string(internalMessage));
}

boost::asio::awaitable<http::HttpResponse> answered(log::ILogRepository& log, const RouteWork& work,
                                                    std::string_view logMessage, const RouteFailures& route,
                                                    const RequestNames& names) {
    std::exception_ptr failure;
    try {
        // A normal result returns here; only a throwing work reaches the log call. The failure is
        // kept and is logged and answered after the catch block.
        co_return co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    log.logException(std::string(logMessage), failure);
    co_return route.answer(failure, names);
}

} // namespace orvane::api
