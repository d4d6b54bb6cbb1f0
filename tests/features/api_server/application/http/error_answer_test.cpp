/*
 * Checks that the shared JSON error body nests the code, the message and a null details field
 * under an error key, and that the user-not-found answer wraps that body in a 404 JSON response.
 */
#include "features/api_server/application/http/error_answer.h"

#include "features/api_server/domain/entities/entities.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

TEST(ErrorAnswerTest, SharedErrorAnswers) {
    EXPECT_EQ(
        api::errorBody(api::ApiErrorCode::patientNotFound, "Patient with id 'x' not found"),
        R"({"error":{"code":"PATIENT_NOT_FOUND","message":"Patient with id 'x' not found","details":null}})");
    // The given name is appended to the fixed message text as passed, space included.
    http::HttpResponse notFound = api::ErrorAnswer::userNotFound("user a");
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(
        notFound.body,
        R"({"error":{"code":"USER_NOT_FOUND","message":"User folder not found: user a","details":null}})");
}

} // namespace
