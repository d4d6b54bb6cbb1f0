/*
 * Tests the guard that decides whether a request may go on while access is restricted. It covers
 * which method and path pairs need no key, and how a bearer key in the Authorization header, or a
 * key query parameter on the WebSocket path, is read. It checks the distinct JSON 401 bodies for a
 * missing and a wrong key, and a per-address limit on wrong keys with its 429 block. The guard
 * reads time from a lambda returning the fixture's now_, so tests move the clock by adding to now_
 * instead of sleeping. check returns nothing to let a request through, or the response to send.
 */
#include "features/api_server/application/access/access_guard.h"

#include "features/api_server/application/access/access_key_service.h"
#include "support/core/preferences/in_memory_preferences.h"

#include "support/features/log/domain/fake_log_repository.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace orvane;
using api::AccessGuard;
using api::AccessKeyService;
using http::HttpRequest;
using namespace std::chrono_literals;

namespace {

// The fixture's key generator always returns this value, so it becomes the service's key once
// restriction is switched on.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kRequiredBody =
    R"({"error":{"code":"UNAUTHORIZED","message":"Access key required","details":null}})";
const std::string kInvalidBody =
    R"({"error":{"code":"UNAUTHORIZED","message":"Invalid access key","details":null}})";

class AccessGuardTest : public ::testing::Test {
protected:
    AccessGuardTest()
        : keys_(preferences_, [] { return kKey; }), guard_(keys_, logs_, [this] { return now_; }) {
        // Every test starts restricted. Only the last loop of the first test opens access again.
        keys_.setRestricted(true);
    }

    static HttpRequest request(const std::string& method, const std::string& target,
                               std::optional<std::string> authorization = std::nullopt,
                               const std::string& from = "192.168.1.20") {
        HttpRequest made = HttpRequest::make(method, target);
        if (authorization) {
            made.headers.add("Authorization", *authorization);
        }
        made.remoteAddress = from;
        return made;
    }

    // The status the guard answers, 0 when it lets the request through.
    int statusOf(const HttpRequest& made) {
        auto refusal = guard_.check(made);
        // Folding a refusal into its status, with 0 for a pass, lets one integer comparison cover
        // both outcomes.
        return refusal ? refusal->status : 0;
    }

    core::InMemoryPreferences preferences_;
    test::FakeLogRepository logs_;
    AccessKeyService keys_;
    AccessGuard::Clock::time_point now_{};
    AccessGuard guard_;
};

TEST_F(AccessGuardTest, WhatEachRequestNeedsAndWhatItIsAnswered) {
    struct Case {
        std::string what;
        HttpRequest request;
        int status; // 0: let through
        std::string body;
    };
    const std::string bearer = "Bearer " + kKey;
    // Without a key, only GET or HEAD (method matched without case) on exactly /api/status, with
    // any query, passes; OPTIONS passes on any path. A key in the query counts only on /api/ws;
    // elsewhere the request gets the "required" body as if no key were sent. The scheme is matched
    // without case, and blanks around it and the key are ignored.
    const std::vector<Case> cases = {
        {"preflight, any path", request("OPTIONS", "/api/users/u/patients"), 0, ""},
        {"status", request("GET", "/api/status"), 0, ""},
        {"status, HEAD", request("HEAD", "/api/status?x=1"), 0, ""},
        {"status, lower-case method", request("get", "/api/status"), 0, ""},
        {"status with a slash is no status", request("GET", "/api/status/"), 401, kRequiredBody},
        {"status by POST", request("POST", "/api/status"), 401, kRequiredBody},
        {"no key", request("GET", "/api/users/u/patients"), 401, kRequiredBody},
        {"unknown route, no key", request("GET", "/nowhere"), 401, kRequiredBody},
        {"right key", request("DELETE", "/api/users/u/patients/p", bearer), 0, ""},
        {"scheme in lower case, blanks around",
         request("GET", "/api/users/u/stats", "  bearer   " + kKey + " "), 0, ""},
        {"wrong key", request("GET", "/api/users/u/patients", "Bearer " + std::string(64, 'f')), 401,
         kInvalidBody},
        {"key cut short", request("GET", "/api/users/u/patients", "Bearer " + kKey.substr(0, 32)), 401,
         kInvalidBody},
        {"other scheme", request("GET", "/api/users/u/patients", "Basic " + kKey), 401, kInvalidBody},
        {"scheme alone", request("GET", "/api/users/u/patients", "Bearer"), 401, kInvalidBody},
        {"key as query off the WebSocket", request("GET", "/api/users/u/patients?key=" + kKey), 401,
         kRequiredBody},
        {"WebSocket, query key", request("GET", "/api/ws?userId=u&key=" + kKey), 0, ""},
        {"WebSocket, header key", request("GET", "/api/ws?userId=u", bearer), 0, ""},
        {"WebSocket, wrong query key", request("GET", "/api/ws?userId=u&key=nope"), 401, kInvalidBody},
        {"WebSocket, no key", request("GET", "/api/ws?userId=u"), 401, kRequiredBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto refusal = guard_.check(c.request);
        // ASSERT ends the whole test at the first wrong status, since the body and header checks
        // below would compare against an unexpected answer.
        ASSERT_EQ(refusal ? refusal->status : 0, c.status);
        if (refusal) {
            EXPECT_EQ(refusal->body, c.body);
            EXPECT_EQ(refusal->headers.get("Content-Type"), "application/json");
            // Each refusal carries a JSON type and a Bearer challenge, whichever body it has.
            EXPECT_EQ(refusal->headers.get("WWW-Authenticate"), "Bearer");
        }
    }

    // With restriction off, every case in the same table passes, including wrong keys and keys
    // under another scheme.
    keys_.setRestricted(false);
    for (const auto& c : cases) {
        SCOPED_TRACE("open: " + c.what);
        EXPECT_EQ(statusOf(c.request), 0);
    }
}

TEST_F(AccessGuardTest, MoreThanTenWrongKeysAMinuteBlockThatAddressForAMinuteWithOneLogLine) {
    const auto wrong = request("GET", "/api/users/u/patients", "Bearer wrong", "10.0.0.5");
    const auto right = request("GET", "/api/users/u/patients", "Bearer " + kKey, "10.0.0.5");
    const auto rightElsewhere = request("GET", "/api/users/u/patients", "Bearer " + kKey, "10.0.0.6");
    const auto wrongElsewhere = request("GET", "/api/users/u/patients", "Bearer wrong", "10.0.0.6");

    for (int i = 0; i < 10; ++i) {
        now_ += 5s; // ten failures within 50 seconds
        ASSERT_EQ(statusOf(wrong), 401) << i;
    }
    // Ten failures are tolerated; the right key from that address still passes after them.
    EXPECT_EQ(statusOf(right), 0); // ten are allowed
    now_ += 5s;
    // The eleventh wrong key, at 55 s, starts a 60 s block. The first Retry-After is therefore the
    // full 60.
    auto blocked = guard_.check(wrong);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->status, 429);
    EXPECT_EQ(
        blocked->body,
        R"({"error":{"code":"TOO_MANY_REQUESTS","message":"Too many invalid access keys, try again later","details":null}})");
    EXPECT_EQ(blocked->headers.get("Retry-After"), "60");

    // Guesses and requests without a key stay blocked; the right key goes through (a paired device
    // behind the same address), and other addresses are not blocked.
    now_ += 30s;
    auto stillBlocked = guard_.check(wrong);
    ASSERT_TRUE(stillBlocked);
    EXPECT_EQ(stillBlocked->status, 429);
    // At 85 s, 30 s of the block remain, and Retry-After counts down with it.
    EXPECT_EQ(stillBlocked->headers.get("Retry-After"), "30");
    // While blocked, a request with no key and a wrong WebSocket query key from this address are
    // both answered 429, not 401.
    EXPECT_EQ(statusOf(request("GET", "/api/users/u/patients", std::nullopt, "10.0.0.5")), 429);
    EXPECT_EQ(statusOf(request("GET", "/api/ws?userId=u&key=nope", std::nullopt, "10.0.0.5")), 429);
    EXPECT_EQ(statusOf(right), 0);
    EXPECT_EQ(statusOf(request("GET", "/api/ws?userId=u&key=" + kKey, std::nullopt, "10.0.0.5")), 0);
    // Letting the right key through does not shorten the block or reset it.
    EXPECT_EQ(statusOf(wrong), 429); // the right key lifted nothing
    EXPECT_EQ(statusOf(rightElsewhere), 0);
    EXPECT_EQ(statusOf(wrongElsewhere), 401);
    // The open status path is answered even for a blocked address.
    EXPECT_EQ(statusOf(request("GET", "/api/status", std::nullopt, "10.0.0.5")), 0);

    std::size_t lines = 0;
    for (const auto& record : logs_.records()) {
        if (record.message.find("Too many invalid access keys from 10.0.0.5") != std::string::npos) {
            ++lines;
        }
        EXPECT_EQ(record.message.find(kKey), std::string::npos); // the key never reaches the log
    }
    // Many blocked requests followed the first 429, yet the block is logged once.
    EXPECT_EQ(lines, 1u);

    now_ += 30s; // a minute after the block
    EXPECT_EQ(statusOf(right), 0);
    // now_ is 115 s, which is 55 s plus 60 s, so the block has just ended. A single wrong key is
    // then a plain 401.
    EXPECT_EQ(statusOf(wrong), 401); // counting starts afresh
}

TEST_F(AccessGuardTest, FailuresOlderThanAMinuteAndMissingKeysDoNotCount) {
    const auto wrong = request("GET", "/api/users/u/patients", "Bearer wrong");
    const auto none = request("GET", "/api/users/u/patients");
    for (int i = 0; i < 30; ++i) {
        // With 7 s steps, any 60 s window holds at most nine failures, because floor(60/7)+1 = 9.
        // Thirty wrong keys in all therefore never reach the eleventh in a minute.
        now_ += 7s; // at most nine failures in any minute
        ASSERT_EQ(statusOf(wrong), 401) << i;
    }
    // A device not paired yet keeps asking without a key: told so, never blocked.
    for (int i = 0; i < 30; ++i) {
        // Thirty requests without a key in zero elapsed time still never block, so missing keys
        // are not counted as failures.
        ASSERT_EQ(statusOf(none), 401) << i;
    }
    EXPECT_EQ(guard_.check(none)->body, kRequiredBody);
    // No block was ever logged in this test.
    EXPECT_EQ(logs_.find("[DEBUG] ApiServerService: Too many"), nullptr);
}

TEST_F(AccessGuardTest, TheSweepOfAFullTableForgetsStaleAddressesButNotBlockedOnes) {
    // A blocked address has no failures left to count (they are cleared when it is blocked): only
    // its block may keep it in the table when 1,024 addresses are tracked and the stale ones go.
    auto from = [](int n) {
        // Spreads n over the last three octets; for example, n = 1021 gives 10.0.3.253.
        return "10." + std::to_string(n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
               std::to_string(n % 256);
    };
    // All 1,022 addresses fail once at time 0. With the guessing address, 1,023 addresses are
    // tracked.
    for (int n = 0; n < 1022; ++n) {
        ASSERT_EQ(statusOf(request("GET", "/api/users/u/patients", "Bearer wrong", from(n))), 401);
    }
    now_ += 30s;
    const auto guess = request("GET", "/api/users/u/patients", "Bearer wrong", "192.168.1.66");
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(statusOf(guess), 401) << i;
    }
    // The eleventh guess at 30 s blocks, which clears that address's own failures.
    ASSERT_EQ(statusOf(guess), 429); // blocked until 30 s + 60 s
    // 70 s: the 1,022 first failures are stale; the 1,024th address makes the table sweep them.
    now_ += 40s;
    // At 70 s the failures from 0 s are over a minute old. The first of these two new addresses
    // makes the table full, and the second comes after the sweep.
    ASSERT_EQ(statusOf(request("GET", "/api/users/u/patients", "Bearer wrong", "172.16.0.1")), 401);
    ASSERT_EQ(statusOf(request("GET", "/api/users/u/patients", "Bearer wrong", "172.16.0.2")), 401);
    // After the sweep, the blocked address still answers 429: its block alone kept it in the
    // table.
    EXPECT_EQ(statusOf(guess), 429);
    now_ += 20s; // the block has run its minute
    // now_ is 90 s, 30 s plus 60 s, so the block has run out.
    EXPECT_EQ(statusOf(guess), 401);
}

} // namespace
