/*
 * Checks how a request target is split into path and query, how query parameters are decoded, and
 * how header lookup and replacement ignore case.
 */
#include "core/http/http_request.h"

#include <gtest/gtest.h>

using namespace orvane::http;

TEST(HttpRequestTest, SplitsTargetAndDecodesQueryParametersOnce) {
    HttpRequest request =
        HttpRequest::make("GET", "/api/ws?userId=user%2520a&deviceId=tab+1&flag&userId=again");
    EXPECT_EQ(request.path, "/api/ws");
    EXPECT_EQ(request.query, "userId=user%2520a&deviceId=tab+1&flag&userId=again");
    EXPECT_EQ(request.queryParameter("deviceId"), "tab 1");
    EXPECT_EQ(request.queryParameter("flag"), "");
    EXPECT_EQ(request.queryParameter("userId"), "again"); // the last one wins
    EXPECT_FALSE(request.queryParameter("missing"));

    // Decoding runs only once, so "%2520" becomes "%20" rather than a space. A "+" is read as a
    // space.
    HttpRequest encoded = HttpRequest::make("GET", "/x?userId=user%2520a");
    EXPECT_EQ(encoded.queryParameter("userId"), "user%20a");

    // Without a query, the path is kept as sent, escapes included.
    HttpRequest noQuery = HttpRequest::make("GET", "/api/users/a%20b");
    EXPECT_EQ(noQuery.path, "/api/users/a%20b");
    EXPECT_TRUE(noQuery.queryParameters.empty());

    // A query with a broken escape yields no parameters rather than guessed ones.
    EXPECT_TRUE(HttpRequest::make("GET", "/x?userId=%zz").queryParameters.empty());
}

TEST(HttpHeadersTest, LookupIgnoresCaseAndSetReplacesAllFieldsOfTheName) {
    HttpHeaders headers;
    headers.add("Content-Type", "a");
    headers.add("X-Other", "b");
    headers.add("content-type", "c");
    EXPECT_EQ(headers.get("CONTENT-TYPE"), "a");
    // set keeps the first field's position and name spelling and gives it the new value. It drops
    // the later "content-type" field, which leaves two fields.
    headers.set("Content-type", "d");
    ASSERT_EQ(headers.fields().size(), 2u);
    EXPECT_EQ(headers.fields()[0], (HttpHeaders::Field{"Content-Type", "d"}));
    headers.remove("x-other");
    EXPECT_EQ(headers.fields().size(), 1u);
}
