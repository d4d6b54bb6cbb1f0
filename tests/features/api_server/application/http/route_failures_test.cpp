/*
 * Tests RouteFailures::answer, which maps a caught exception pointer to a JSON error response
 * according to a route's descriptor. The notFound level decides which NotFoundError kinds become
 * 404s. A non-empty invalidArgument turns ArgumentError into 400, and mediaAlreadyExists turns
 * that exception into 409. Everything else, including foreign exceptions and a null pointer, gets
 * 500 with the route's internal message. Each case passes one failure and the same request names,
 * then compares the parsed body with the expected code and message.
 */
#include "features/api_server/application/http/route_failures.h"

#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace orvane;
using api::RouteFailures;
using Missing = core::NotFoundError::Missing;
using NotFound = RouteFailures::NotFound;

namespace {

// Routes shaped like the API's: the levels of not-found answers, and the upload routes' extra answers.
const RouteFailures kNoNotFound{.internalMessage = "Failed to initialize user"};
// The userFolder level answers only a missing user folder; a missing patient on this route falls
// to 500.
const RouteFailures kUserFolder{.internalMessage = "Failed to retrieve patients",
                                .notFound = NotFound::userFolder};
// This level adds missing patients but not missing media, which still gets 500.
const RouteFailures kUserOrPatient{.internalMessage = "Failed to delete media",
                                   .notFound = NotFound::userFolderOrPatient};
// invalidArgument is used both as the claim and as the message when the ArgumentError's own text
// is empty.
const RouteFailures kUpload{.internalMessage = "Failed to upload media",
                            .notFound = NotFound::userFolderOrPatient,
                            .invalidArgument = "Invalid file extension",
                            .mediaAlreadyExists = true};
// The widest level also turns missing media into a 404 under the patient code, keeping the error's
// own message. mediaAlreadyExists is left unset, so that exception gets 500 here.
const RouteFailures kEdited{.internalMessage = "Failed to upload edited media",
                            .notFound = NotFound::anything,
                            .invalidArgument = "Invalid request"};

// Wraps the error in an exception pointer, the form answer receives, so it can rethrow and branch
// on the exception type.
template <class Error> std::exception_ptr failureOf(Error error) {
    return std::make_exception_ptr(std::move(error));
}

TEST(RouteFailuresTest, EachRouteAnswersTheFailuresItsDescriptorClaimsAndTheRestWithItsOwn500) {
    // The user id decoded, the patient id as received: the 404s show them, not the error's message.
    const api::RequestNames names{.userId = "Dr Martin", .patientId = "p%201"};
    // Each error carries its own message so the cases can show which answers ignore it: user and
    // patient 404s rebuild theirs from the request names, while media keeps its own.
    const auto userMissing = failureOf(core::NotFoundError(Missing::userFolder, "User folder not found"));
    const auto patientMissing = failureOf(core::NotFoundError(Missing::patient, "Patient not found: p 1"));
    const auto mediaMissing = failureOf(core::NotFoundError(Missing::media, "Media file not found: a b.jpg"));
    // A StateError whose text reads like a missing user still gets 500, showing that answers are
    // chosen by type, not by message.
    const auto untypedMissing = failureOf(core::StateError("User folder not found: Dr Martin"));
    const auto badArgument = failureOf(core::ArgumentError("Unsupported mime type: text/plain"));
    // An empty message makes the answer fall back to the route's invalidArgument text.
    const auto emptyArgument = failureOf(core::ArgumentError(""));
    const auto alreadyThere = failureOf(core::MediaAlreadyExistsException("a_1.jpg"));
    const auto general = failureOf(core::GeneralError("boom"));
    const auto foreign = failureOf(std::runtime_error("boom"));

    struct Case {
        const char* name;
        const RouteFailures& route;
        std::exception_ptr failure;
        int status;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        {"no 404 at all", kNoNotFound, userMissing, 500, "INTERNAL_ERROR", "Failed to initialize user"},
        {"missing user", kUserFolder, userMissing, 404, "USER_NOT_FOUND", "User folder not found: Dr Martin"},
        {"patient not claimed", kUserFolder, patientMissing, 500, "INTERNAL_ERROR",
         "Failed to retrieve patients"},
        {"missing user, wider level", kUserOrPatient, userMissing, 404, "USER_NOT_FOUND",
         "User folder not found: Dr Martin"},
        {"missing patient", kUserOrPatient, patientMissing, 404, "PATIENT_NOT_FOUND",
         "Patient with id 'p%201' not found"},
        {"media not claimed", kUserOrPatient, mediaMissing, 500, "INTERNAL_ERROR", "Failed to delete media"},
        {"missing media, own message", kEdited, mediaMissing, 404, "PATIENT_NOT_FOUND",
         "Media file not found: a b.jpg"},
        {"missing patient, widest level", kEdited, patientMissing, 404, "PATIENT_NOT_FOUND",
         "Patient with id 'p%201' not found"},
        {"untyped state error", kEdited, untypedMissing, 500, "INTERNAL_ERROR",
         "Failed to upload edited media"},
        {"argument not claimed", kUserFolder, badArgument, 500, "INTERNAL_ERROR",
         "Failed to retrieve patients"},
        {"argument", kUpload, badArgument, 400, "INVALID_REQUEST", "Unsupported mime type: text/plain"},
        {"argument without message", kUpload, emptyArgument, 400, "INVALID_REQUEST",
         "Invalid file extension"},
        {"argument without message, other fallback", kEdited, emptyArgument, 400, "INVALID_REQUEST",
         "Invalid request"},
        {"already stored", kUpload, alreadyThere, 409, "MEDIA_ALREADY_EXISTS",
         "Media with id 'a_1.jpg' already exists"},
        {"already stored not claimed", kEdited, alreadyThere, 500, "INTERNAL_ERROR",
         "Failed to upload edited media"},
        {"general error", kUpload, general, 500, "INTERNAL_ERROR", "Failed to upload media"},
        {"foreign exception", kUpload, foreign, 500, "INTERNAL_ERROR", "Failed to upload media"},
        {"no exception at all", kUpload, nullptr, 500, "INTERNAL_ERROR", "Failed to upload media"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const http::HttpResponse answer = c.route.answer(c.failure, names);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.headers.get("Content-Type"), "application/json");
        // Comparing parsed JSON values makes the check independent of key order and spacing in the
        // body.
        boost::json::value expected = {
            {"error", {{"code", c.code}, {"message", c.message}, {"details", nullptr}}}};
        EXPECT_EQ(boost::json::parse(answer.body), expected) << answer.body;
    }
}

} // namespace
