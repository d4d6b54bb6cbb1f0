/*
 * Checks that the router picks a handler by upper-cased method and by a path pattern anchored at
 * both ends, trying entries in the order they were added. Each test registers routes through the
 * fixture, then sends requests built only from a method and a target and inspects the response or
 * the chosen body sink. Adding a GET route also adds a HEAD entry just before it; a route may
 * carry a sink factory, which makes its request body stream. RoutePattern is also tested on its
 * own, for the patterns it refuses and for backtracking.
 */
#include "core/http/router.h"

#include "support/async_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace orvane::http;
using orvane::test::runAwaitable;

namespace {

// A router whose every handler answers "<route name>|<params joined by ,>" with a custom header.
class RouterTest : public ::testing::Test {
protected:
    void route(const std::string& method, const std::string& pattern, const std::string& name) {
        router.add(
            method, pattern,
            [name](const HttpRequest&, const Router::Params& params) -> boost::asio::awaitable<HttpResponse> {
                std::string body = name + "|";
                for (std::size_t i = 0; i < params.size(); ++i) {
                    body += (i ? "," : "") + params[i];
                }
                // Status 201 is distinct from the router's 404, so a case can tell a handler's
                // answer from a miss by status alone.
                HttpResponse response = HttpResponse::json(201, body);
                response.headers.add("X-Route", name);
                // The handler sets the body's length itself, so the HEAD test can show that a HEAD
                // answer reports "0" while the GET answer keeps the real size.
                response.headers.add("Content-Length", std::to_string(body.size()));
                co_return response;
            });
    }

    // The request carries only method and target; the router's coroutine is run on the fixture's
    // io_context through runAwaitable so that its response can be checked directly.
    HttpResponse handle(const std::string& method, const std::string& target) {
        HttpRequest request = HttpRequest::make(method, target);
        return runAwaitable(io, router.handle(request));
    }

    boost::asio::io_context io;
    Router router;
};

TEST_F(RouterTest, MatchesMethodAndAnchoredPathInRegistrationOrder) {
    route("GET", "/api/status", "status");
    route("GET", "/api/users/<userId>/stats", "stats");
    route("POST", "/api/users/<userId>", "initUser");
    route("GET", "/api/users/<userId>/patients/<patientId>", "getPatient");
    route("POST", "/api/users/<userId>/patients/<patientId>/opened", "opened");
    // This "closed" route is added after "opened", whose pattern has a literal last segment and so
    // cannot take "closed"; the earlier "getPatient" route only matches GET.
    route("POST", "/api/users/<userId>/patients/closed", "closed");
    route("DELETE", "/api/users/<userId>/patients/<patientId>/medias/<mediaId>", "deleteMedia");

    struct Case {
        std::string method;
        std::string target;
        std::string body; // empty: 404
    };
    const std::vector<Case> cases = {
        {"GET", "/api/status", "status|"},
        {"get", "/api/status", "status|"},                // method compared upper-cased
        {"GET", "/api/status?x=1&y", "status|"},          // the query plays no part
        {"GET", "/api/status/", ""},                      // trailing slash
        {"GET", "/API/status", ""},                       // literal parts keep their case
        {"GET", "/api/statusx", ""},                      // anchored at the end
        {"GET", "/x/api/status", ""},                     // anchored at the start
        {"POST", "/api/status", ""},                      // method must match
        {"GET", "/api/users/u%201/stats", "stats|u%201"}, // parameters stay percent-encoded
        {"POST", "/api/users/abc", "initUser|abc"},
        {"POST", "/api/users/", ""},    // a parameter needs one character or more
        {"POST", "/api/users/a/b", ""}, // and never spans "/"
        {"GET", "/api/users/u/patients/p%2F1", "getPatient|u,p%2F1"},
        {"POST", "/api/users/u/patients/p/opened", "opened|u,p"},
        // "closed" is also a valid patient id; the earlier "opened" entry does not match it, so the
        // explicit "closed" route answers.
        {"POST", "/api/users/u/patients/closed", "closed|u"},
        {"DELETE", "/api/users/a/patients/b/medias/c.jpg", "deleteMedia|a,b,c.jpg"},
        {"PUT", "/api/users/a/patients/b/medias/c.jpg", ""},
    };
    // A miss must give the router's own plain-text 404, and the missing X-Route header shows that
    // no handler ran at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        HttpResponse response = handle(c.method, c.target);
        if (c.body.empty()) {
            EXPECT_EQ(response.status, 404);
            EXPECT_EQ(response.body, "Route not found");
            EXPECT_EQ(response.headers.get("content-type"), "text/plain; charset=utf-8");
            EXPECT_FALSE(response.headers.contains("X-Route"));
        } else {
            EXPECT_EQ(response.status, 201);
            EXPECT_EQ(response.body, c.body);
        }
    }
}

// The parameter route is added first, so "/a/literal" goes to it and the literal route is never
// reached; specificity plays no part.
TEST_F(RouterTest, FirstMatchingEntryWins) {
    route("GET", "/a/<x>", "param");
    route("GET", "/a/literal", "literal");
    EXPECT_EQ(handle("GET", "/a/literal").body, "param|literal");
}

// Two routes yield three entries: the HEAD entry sits right before its GET, and the POST gets
// none.
TEST_F(RouterTest, GetAddsHeadEntryJustBeforeItThatKeepsStatusAndHeadersButDropsTheBody) {
    route("GET", "/api/status", "status");
    route("POST", "/api/status", "post");
    ASSERT_EQ(router.entries().size(), 3u);
    EXPECT_EQ(router.entries()[0].method, "HEAD");
    EXPECT_EQ(router.entries()[1].method, "GET");
    EXPECT_EQ(router.entries()[2].method, "POST");

    HttpResponse get = handle("GET", "/api/status");
    HttpResponse head = handle("HEAD", "/api/status");
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.headers.get("X-Route"), "status");
    EXPECT_EQ(head.headers.get("Content-Type"), "application/json");
    // The handler wrote the body's size into Content-Length, but the HEAD answer carries "0" here.
    EXPECT_EQ(head.headers.get("content-length"), "0");
    EXPECT_EQ(get.headers.get("content-length"), std::to_string(get.body.size()));
    // No HEAD entry for other methods.
    EXPECT_EQ(handle("HEAD", "/nothing").status, 404);
}

// A sink that only tells which route chose it, for which path parameters.
class NamedSink : public BodySink {
public:
    explicit NamedSink(std::string name) : name(std::move(name)) {}
    boost::asio::awaitable<void> write(std::string_view) override { co_return; }
    boost::asio::awaitable<void> finish() override { co_return; }
    const std::string name;
};

// Here "closed" is added first on purpose: the streaming pattern would also match it, and first
// match wins, so the "closed" case expects no sink.
TEST_F(RouterTest, TheRouteThatHandlesARequestSaysWhetherItsBodyStreamsAndToWhichSink) {
    // Matches "closed" before the streaming route below, which would match it too.
    route("POST", "/api/users/<userId>/patients/closed", "closed");
    router.add(
        "POST", "/api/users/<userId>/patients/<patientId>",
        [](const HttpRequest&, Router::Params&) -> boost::asio::awaitable<HttpResponse> {
            co_return HttpResponse::empty(204);
        },
        [](const HttpRequest&, Router::Params& params) -> boost::asio::awaitable<std::shared_ptr<BodySink>> {
            co_return std::make_shared<NamedSink>("upload|" + params[0] + "," + params[1]);
        });
    route("PUT", "/api/users/<userId>/patients/<patientId>", "update");

    struct Case {
        std::string method;
        std::string target;
        std::string sink; // empty: the body is not streamed
    };
    const std::vector<Case> cases = {
        {"POST", "/api/users/u%201/patients/p?x=1", "upload|u%201,p"},
        {"post", "/api/users/u/patients/p", "upload|u,p"},
        {"POST", "/api/users/u/patients/closed", ""},
        {"PUT", "/api/users/u/patients/p", ""},
        {"POST", "/nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const HttpRequest request = HttpRequest::make(c.method, c.target);
        // streamsBody must agree with bodySinkFor: it is true only where a sink is produced.
        EXPECT_EQ(router.streamsBody(request), !c.sink.empty());
        auto sink = runAwaitable(io, router.bodySinkFor(request));
        // The cast holds because NamedSink is the only sink type any route in this test creates; a
        // null sink compares as the empty name.
        EXPECT_EQ(sink ? static_cast<NamedSink&>(*sink).name : "", c.sink);
    }
}

// Refused: an unclosed "<", an empty name, two parameters with no literal between them, and nine
// parameters, while eight are accepted.
TEST(RoutePatternTest, RefusesMalformedPatterns) {
    EXPECT_THROW(RoutePattern("/a/<unclosed"), std::invalid_argument);
    EXPECT_THROW(RoutePattern("/a/<>"), std::invalid_argument);
    EXPECT_THROW(RoutePattern("/a/<x><y>"), std::invalid_argument);
    EXPECT_THROW(RoutePattern("/<a>/<b>/<c>/<d>/<e>/<f>/<g>/<h>/<i>"), std::invalid_argument);
    EXPECT_EQ(RoutePattern("/<a>/<b>/<c>/<d>/<e>/<f>/<g>/<h>").parameterNames().size(), 8u);
}

// With "/files/a.b.jpg" the parameter cannot stop at the first "." because ".b.jpg" is not ".jpg",
// so it grows to "a.b"; "/files/.jpg" fails because the parameter would be empty.
TEST(RoutePatternTest, ParameterFollowedByLiteralWithoutSlashBacktracks) {
    RoutePattern pattern("/files/<name>.jpg");
    std::vector<std::string> params;
    EXPECT_TRUE(pattern.match("/files/a.b.jpg", &params));
    EXPECT_EQ(params, std::vector<std::string>{"a.b"});
    EXPECT_FALSE(pattern.match("/files/.jpg"));
    EXPECT_EQ(pattern.parameterNames(), std::vector<std::string>{"name"});
}

} // namespace
