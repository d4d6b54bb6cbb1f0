// The hub driven through a running server over loopback: upgrades, pings, timed event sends, queue
// limits and the close-all at stop.
#include "features/api_server/application/websocket/web_socket_hub.h"

#include "features/api_server/application/services/api_server_service.h"

#include "support/api_server_test_fixture.h"
#include "support/http_test_client.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

using namespace orvane;
using namespace orvane::test;
using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {

// Connection lists Upgrade after another token, so the server must search the token list rather
// than expect the value to be exactly "Upgrade". The Sec-WebSocket-Accept checked at 352 is the
// value the WebSocket handshake derives from this key.
const std::vector<std::pair<std::string, std::string>> upgradeHeaders = {
    {"Connection", "keep-alive, Upgrade"},
    {"Upgrade", "websocket"},
    {"Sec-WebSocket-Version", "13"},
    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
};

// Copies the valid upgrade headers without `name`, then appends `name: value` at the end when a
// value is given. For ("Upgrade", "h2c") the result is Connection, Version, Key, Upgrade: h2c;
// std::nullopt removes the header entirely.
std::vector<std::pair<std::string, std::string>> upgradeHeadersWith(const std::string& name,
                                                                    std::optional<std::string> value) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& header : upgradeHeaders) {
        if (header.first != name) {
            headers.push_back(header);
        }
    }
    if (value) {
        headers.emplace_back(name, *value);
    }
    return headers;
}

// Accepts only lowercase hex in 8-4-4-4-12 groups, with version digit 4 and a variant digit of 8,
// 9, a or b.
bool isVersion4Uuid(const std::string& text) {
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(text, form);
}

class WebSocketHubTest : public ApiServerTestBase {
protected:
    std::uint16_t port = 0;
    // The client side's own io_context, separate from the server's loop. Client objects are built
    // on it, and the stop test runs it on a thread.
    boost::asio::io_context clients;

    void SetUp() override {
        ApiServerTestBase::SetUp();
        // Each test starts with a running server; tests that change the config stop it and start
        // another.
        port = startServer();
    }

    // `userQuery` is the userId as written in the query, and `decodedUser` is the key the hub
    // uses. `expectedConnections` counts every open connection of that user, earlier ones
    // included. EXPECT rather than ASSERT, so a missed wait still returns the client.
    std::unique_ptr<WebSocketTestClient> connect(const std::string& userQuery, const std::string& decodedUser,
                                                 std::size_t expectedConnections, bool reads = true,
                                                 int receiveBuffer = 0) {
        auto client = std::make_unique<WebSocketTestClient>(clients, port, "/api/ws?userId=" + userQuery,
                                                            reads, receiveBuffer);
        EXPECT_TRUE(eventually(
            [&] { return service->webSocketHub().connectionCount(decodedUser) == expectedConnections; }));
        return client;
    }

    std::size_t warningsStartingWith(const std::string& prefix) {
        std::size_t count = 0;
        for (const auto& record : logs.records()) {
            // `rfind(prefix, 0) == 0` is a starts-with test. The bool adds 0 or 1 to the count.
            count += record.level == "warning" && record.message.rfind(prefix, 0) == 0;
        }
        return count;
    }
};

TEST_F(WebSocketHubTest, MissingOrEmptyUserIdIsRefusedBeforeAnyUpgrade) {
    HttpTestClient client(port);
    // No query, an empty value, another parameter, and the key without "=" must all be refused
    // with 400 even though the upgrade headers are valid.
    for (std::string target : {"/api/ws", "/api/ws?userId=", "/api/ws?other=1", "/api/ws?userId"}) {
        SCOPED_TRACE(target);
        TestResponse response = client.request("GET", target, "", upgradeHeaders);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, "userId query parameter is required");
        EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    }
}

TEST_F(WebSocketHubTest, RequestsThatAreNoValidUpgradeGetHtmlPages) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string text;
    };
    const std::string notSupported = "Only WebSocket connections are supported.";
    // A request that is not an upgrade, by token, protocol or version, gets 404. A missing version
    // or key header gets 400 with the reason in the page.
    const std::vector<Case> cases = {
        {"plain GET", {}, 404, notSupported},
        {"no upgrade token", upgradeHeadersWith("Connection", "keep-alive"), 404, notSupported},
        {"other protocol", upgradeHeadersWith("Upgrade", "h2c"), 404, notSupported},
        {"old version", upgradeHeadersWith("Sec-WebSocket-Version", "8"), 404, notSupported},
        {"no version", upgradeHeadersWith("Sec-WebSocket-Version", std::nullopt), 400,
         "Invalid WebSocket upgrade request: missing Sec-WebSocket-Version header."},
        {"no key", upgradeHeadersWith("Sec-WebSocket-Key", std::nullopt), 400,
         "Invalid WebSocket upgrade request: missing Sec-WebSocket-Key header."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client per case, so one refusal cannot affect the next request.
        HttpTestClient client(port);
        TestResponse response = client.request("GET", "/api/ws?userId=u", "", c.headers);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.header("content-type"), "text/html");
        EXPECT_NE(response.body.find("<p>" + c.text + "</p>"), std::string::npos) << response.body;
    }

    // Letter case of the tokens is ignored.
    HttpTestClient mixedCase(port);
    // Raw bytes, so the tokens reach the server in upper and mixed case exactly as written.
    mixedCase.sendRaw(
        "GET /api/ws?userId=u HTTP/1.1\r\nHost: x\r\nConnection: UPGRADE\r\nUpgrade: WebSocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    TestResponse switched = mixedCase.readResponse();
    EXPECT_EQ(switched.status, 101);
    EXPECT_EQ(switched.header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // No subprotocol or extension is ever negotiated, even by default.
    EXPECT_FALSE(switched.header("Sec-WebSocket-Protocol"));
    EXPECT_FALSE(switched.header("Sec-WebSocket-Extensions"));

    HttpTestClient oldHttp(port);
    // The reason text is HTML-escaped inside the page, hence the &quot; around 1.0.
    oldHttp.sendRaw("GET /api/ws?userId=u HTTP/1.0\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    TestResponse refused = oldHttp.readResponse();
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(
        refused.body.find("Invalid WebSocket upgrade request: unexpected HTTP version &quot;1.0&quot;."),
        std::string::npos)
        << refused.body;
}

TEST_F(WebSocketHubTest, PingGetsExactlyPongAndBadMessagesAreLoggedWhileTheConnectionStaysUsable) {
    auto client = connect("u1", "u1", 1);
    EXPECT_TRUE(logs.has("info", "[DEBUG] ApiServerService: WebSocket connected for userId: u1"));

    client->sendText(R"({"type":"ping"})");
    // next(2s) gives an empty result if nothing arrives in time, hence the ASSERT before the
    // fields are used.
    auto pong = client->next(2s);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->text, R"({"type":"pong"})");
    EXPECT_TRUE(pong->isText);

    struct Case {
        std::string name;
        std::string message;
        bool binary;
        bool warns;
    };
    // Valid JSON of another type is accepted silently. A ping in a binary frame, non-JSON,
    // non-objects, and a missing or non-string type each log one warning. The 60 KiB text stays
    // under the limit that ends the connection at 561, yet warns because it is not JSON.
    const std::vector<Case> cases = {
        {"other type", R"({"type":"hello","x":1})", false, false},
        {"ping in binary frame", R"({"type":"ping"})", true, true},
        {"not JSON", "ping", false, true},
        {"not an object", R"(["ping"])", false, true},
        {"type not a string", R"({"type":5})", false, true},
        {"no type", R"({})", false, true},
        {"large but allowed", std::string(60 * 1024, 'x'), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before each case, so every case must add exactly one warning or none.
        const std::size_t before =
            warningsStartingWith("[DEBUG] ApiServerService: Error processing WebSocket message: ");
        c.binary ? client->sendBinary(c.message) : client->sendText(c.message);
        // A ping right after shows the message was handled, answered nothing, and the connection lives.
        client->sendText(R"({"type":"ping"})");
        auto answer = client->next(2s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text, R"({"type":"pong"})");
        EXPECT_EQ(warningsStartingWith("[DEBUG] ApiServerService: Error processing WebSocket message: "),
                  before + (c.warns ? 1 : 0));
    }
    // Read on the server loop, after all cases, to show no bad message closed the connection.
    EXPECT_EQ(onLoopValue([&] { return service->webSocketHub().connectionCount("u1"); }), 1u);
}

TEST_F(WebSocketHubTest, UserIdThatCannotBeDecodedTwiceIsTheOnceDecodedId) {
    struct Case {
        std::string query;
        std::string userId;
    };
    // The first two cases reach the same user "50%", which is why each case must close and wait
    // before the next connects.
    const std::vector<Case> cases = {
        {"50%2525", "50%"},         // decoded twice
        {"50%25", "50%"},           // "50%" cannot be decoded again
        {"a%25zz%2541", "a%zz%41"}, // one bad escape keeps the whole once-decoded id
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto client = connect(c.query, c.userId, 1);
        api::WebSocketEventEntity event;
        event.type = "patient_closed";
        // Broadcasting to the expected id and receiving it shows the connection is filed under
        // that exact key.
        onLoopValue([&] { service->webSocketHub().broadcastEvent(event, c.userId); });
        auto message = client->next(2s);
        ASSERT_TRUE(message);
        EXPECT_NE(message->text.find("patient_closed"), std::string::npos);
        client->close();
        // Waits for the count to fall to 0, so the next case's connect, which expects 1, does not
        // see a leftover connection.
        EXPECT_TRUE(eventually([&] { return service->webSocketHub().connectionCount(c.userId) == 0; }));
    }
}

TEST_F(WebSocketHubTest, EventReachesEveryConnectionOfTheUserThreeTimesAndNoOtherUser) {
    // The user id is decoded by the query parser and once more: "user%2520a" names "user a".
    auto first = connect("user%2520a", "user a", 1);
    // The same user through another spelling, so the count for "user a" is now 2.
    auto second = connect("user%20a", "user a", 2);
    auto other = connect("user%20b", "user b", 1);

    api::WebSocketEventEntity event;
    event.type = "patient_created";
    event.userId = "user a";
    event.patient = api::PatientEntity{"p1", "Hélène", "Martin", {}, 0};
    event.deviceId = "tab 1";
    // Taken before the broadcast, so the timing bounds below are measured from the call.
    auto sentAt = std::chrono::steady_clock::now();
    onLoopValue([&] { service->webSocketHub().broadcastEvent(event, "user a"); });

    // Collects three messages from each of the two connections within 3 s. copies[i] holds the
    // messages of connection i, in order.
    const auto copies = WebSocketTestClient::nextFromEach({first.get(), second.get()}, 3, 3s);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        ASSERT_EQ(copies[i].size(), 3u) << "copies of connection " << i;
    }
    // All six copies must have identical text, so the eventId is chosen once per broadcast, not
    // per send or per connection.
    const std::string text = copies[0][0].text;
    for (const auto& list : copies) {
        for (const auto& message : list) {
            EXPECT_EQ(message.text, text);
        }
    }
    boost::json::object json = boost::json::parse(text).as_object();
    std::vector<std::string> keys;
    for (const auto& member : json) {
        keys.emplace_back(member.key());
    }
    // Checks the key order of the serialized object, not just the set of keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "userId", "eventId", "patient", "media", "mediaId",
                                              "deviceId"}));
    EXPECT_EQ(json["type"], "patient_created");
    EXPECT_EQ(json["userId"], "user a");
    EXPECT_EQ(json["deviceId"], "tab 1");
    EXPECT_EQ(json["patient"].as_object()["firstName"], "Hélène");
    // Unset media fields are serialized as null, not left out.
    EXPECT_TRUE(json["media"].is_null());
    EXPECT_TRUE(json["mediaId"].is_null());
    EXPECT_TRUE(isVersion4Uuid(std::string(json["eventId"].as_string()))) << json["eventId"];

    // About 0, 300 and 1200 ms after the call, in that order (loose bounds: this is no timing test).
    for (const auto& list : copies) {
        // Delay of copy i since `sentAt`. The bounds bracket about 0, 300 and 1200 ms with wide
        // margins.
        auto at = [&](int i) {
            return list[i].arrivedAt - sentAt;
        };
        EXPECT_LT(at(0), 250ms);
        EXPECT_GE(at(1), 250ms);
        EXPECT_LT(at(1), 900ms);
        EXPECT_GE(at(2), 1100ms);
        EXPECT_LT(at(2), 2500ms);
    }
    // Checked after at least 1.1 s of waiting, so all three sends to "user a" are over and user b
    // got none.
    EXPECT_FALSE(other->next(100ms));

    // A second event gets another id; one that has an id keeps it.
    onLoopValue([&] { service->webSocketHub().broadcastEvent(event, "user a"); });
    // All three copies of the first event were taken, so this is the second broadcast's first
    // copy.
    auto next = first->next(2s);
    ASSERT_TRUE(next);
    EXPECT_NE(boost::json::parse(next->text).as_object()["eventId"], json["eventId"]);
    // An event that already has an id keeps it. It goes to "user b", so `other` receives it.
    event.eventId = "fixed";
    onLoopValue([&] { service->webSocketHub().broadcastEvent(event, "user b"); });
    auto fixed = other->next(2s);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(boost::json::parse(fixed->text).as_object()["eventId"], "fixed");
}

TEST_F(WebSocketHubTest, EventForUserWithoutConnectionIsDroppedQuietly) {
    auto client = connect("someone", "someone", 1);
    // Aggregate initialisation: type and userId are set, and the remaining members are left empty.
    api::WebSocketEventEntity event{"patient_closed", "nobody", {}, {}, {}, {}, {}};
    EXPECT_NO_THROW(onLoopValue([&] { service->webSocketHub().broadcastEvent(event, "nobody"); }));
    EXPECT_FALSE(client->next(100ms));
    // A broadcast to a user with no connections must not create an entry for that user.
    EXPECT_FALSE(onLoopValue([&] { return service->webSocketHub().hasConnectionEntry("nobody"); }));
}

TEST_F(WebSocketHubTest, DeviceIdComesFromTheRequestQueryDecodedTwice) {
    makeService();
    struct Case {
        std::string target;
        std::optional<std::string> deviceId;
    };
    // An absent or empty value gives none, "+" becomes a space, "%2520" is decoded twice to a
    // space, and a repeated key takes its last value.
    const std::vector<Case> cases = {
        {"/x", std::nullopt},
        {"/x?deviceId=", std::nullopt},
        {"/x?deviceId=tab%201", "tab 1"},
        {"/x?deviceId=tab%25201", "tab 1"},
        {"/x?deviceId=a+b", "a b"},
        {"/x?deviceId=first&deviceId=last", "last"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // extractDeviceId is static and reads only the target's query; the method is POST.
        EXPECT_EQ(api::WebSocketHub::extractDeviceId(http::HttpRequest::make("POST", c.target)), c.deviceId);
    }
}

TEST_F(WebSocketHubTest, UserEntryLeavesWithItsLastConnection) {
    auto first = connect("u", "u", 1);
    auto second = connect("u", "u", 2);
    first->close();
    EXPECT_TRUE(eventually([&] { return service->webSocketHub().connectionCount("u") == 1; }));
    EXPECT_TRUE(logAppears("[DEBUG] ApiServerService: WebSocket disconnected for userId: u"));
    // Destroying the client drops it without a close handshake; the entry must still go.
    second.reset(); // the client goes away without a close handshake
    EXPECT_TRUE(eventually([&] { return !service->webSocketHub().hasConnectionEntry("u"); }));
}

TEST_F(WebSocketHubTest, ClientThatNeverReadsIsDroppedWhenItsQueueOverflowsWhileOthersStillReceive) {
    // Stops the first service so the queue limit of 8 is in the config before the new service is
    // made and started.
    onLoop([&]() -> awaitable<void> { co_await service->stop(); });
    config.webSocketQueueMessages = 8;
    makeService();
    port = startServer();
    // Never reads, and passes a 4096 receive buffer, so its pending messages pile up on the server
    // instead of being taken in.
    auto stuck = connect("u", "u", 1, /*reads=*/false, /*receiveBuffer=*/4096);
    auto reader = connect("u", "u", 2);

    // One shared 32 KiB buffer is handed to every connection of the user.
    auto message = std::make_shared<const std::string>(std::string(32 * 1024, 'm'));
    bool dropped = false;
    int sent = 0;
    // At most 2000 rounds. Each round waits for `reader` to receive, so only the stuck client's
    // queue grows, and the loop ends once the count falls to 1.
    for (; sent < 2000 && !dropped; ++sent) {
        onLoopValue([&] { service->webSocketHub().broadcastMessageToUserConnections(message, "u"); });
        auto received = reader->next(2s);
        ASSERT_TRUE(received) << "message " << sent;
        ASSERT_EQ(received->text.size(), message->size());
        dropped = onLoopValue([&] { return service->webSocketHub().connectionCount("u") == 1; });
    }
    ASSERT_TRUE(dropped) << "the stuck client was never dropped";
    // Exactly one warning: dropping the stuck client logs once, not once per later send.
    EXPECT_EQ(warningsStartingWith("[DEBUG] ApiServerService: Error broadcasting to WebSocket: "), 1u);
    EXPECT_TRUE(logs.find("[DEBUG] ApiServerService: Error broadcasting to WebSocket: Exception: WebSocket "
                          "send queue is full"));

    // After the drop, broadcasts still reach the remaining connection.
    onLoopValue([&] { service->webSocketHub().broadcastMessageToUserConnections(message, "u"); });
    EXPECT_TRUE(reader->next(2s));
}

TEST_F(WebSocketHubTest, MessageLargerThanTheLimitEndsTheConnection) {
    auto client = connect("big", "big", 1);
    // One byte over 64 KiB. The 60 KiB message above stayed open, so the limit lies between the
    // two.
    client->sendText(std::string(64 * 1024 + 1, 'x'));
    EXPECT_TRUE(client->endedWithin(3s));
    EXPECT_TRUE(eventually([&] { return !service->webSocketHub().hasConnectionEntry("big"); }));
    EXPECT_TRUE(logAppears("[DEBUG] ApiServerService: WebSocket error for userId big: "));
}

TEST_F(WebSocketHubTest, StopClosesEveryConnectionAndEmptiesTheTable) {
    auto a = connect("a", "a", 1);
    auto b = connect("b", "b", 1);
    // The clients answer the close handshakes while the server stops.
    std::atomic<bool> stopped = false;
    // stopServer blocks this thread, so the clients' io_context runs here to answer the close
    // frames. restart makes the context runnable again after earlier runs ran out of work. The 20
    // ms steps let the loop see `stopped`.
    std::thread clientThread([&] {
        clients.restart();
        while (!stopped) {
            clients.run_one_for(20ms);
        }
    });
    auto started = std::chrono::steady_clock::now();
    stopServer();
    auto took = std::chrono::steady_clock::now() - started;
    stopped = true;
    clientThread.join();
    // A stop that had to wait for the close time-out would exceed 2 s.
    EXPECT_LT(took, 2s) << "a close handshake waited for its time-out";
    EXPECT_TRUE(a->endedWithin(1s));
    EXPECT_TRUE(b->endedWithin(1s));
    EXPECT_EQ(a->closeCode(), 0); // a close frame without code
    EXPECT_FALSE(onLoopValue([&] {
        return service->webSocketHub().hasConnectionEntry("a") ||
               service->webSocketHub().hasConnectionEntry("b");
    }));
    // A pending broadcast that fires after the stop finds nobody.
    api::WebSocketEventEntity event{"patient_closed", "a", {}, {}, {}, {}, {}};
    // A broadcast after the stop finds no entry and must not throw.
    EXPECT_NO_THROW(onLoopValue([&] { service->webSocketHub().broadcastEvent(event, "a"); }));
}

TEST_F(WebSocketHubTest, ConnectionsAreKeptOnlyWhileTheHubIsOpen) {
    // Once the hub closes all (as a stop does before the listener goes), a handshake that still finishes
    // must not leave a connection behind.
    onLoop([&]() -> awaitable<void> { co_await service->webSocketHub().closeAll(); });
    // Built directly rather than through connect, because the hub's count for "late" is never
    // expected to rise.
    WebSocketTestClient late(clients, port, "/api/ws?userId=late");
    EXPECT_TRUE(late.endedWithin(3s));
    EXPECT_EQ(late.closeCode(), 0);
    EXPECT_FALSE(onLoopValue([&] { return service->webSocketHub().hasConnectionEntry("late"); }));
    EXPECT_FALSE(logs.find("[DEBUG] ApiServerService: WebSocket connected for userId: late"));

    // Reopening the hub must make it keep new connections again; connect checks the count reaches
    // 1.
    onLoopValue([&] { service->webSocketHub().open(); });
    auto back = connect("late", "late", 1);
}

TEST_F(WebSocketHubTest, ClientsThatDoNotAnswerTheCloseDelayStopByOneTimeOutInAll) {
    onLoop([&]() -> awaitable<void> { co_await service->stop(); });
    // Set before makeService, as the new service reads it. With three silent clients, waiting one
    // after another would take about 1200 ms, and in parallel about 400 ms.
    config.webSocketCloseTimeout = 400ms;
    makeService();
    port = startServer();
    std::vector<std::unique_ptr<WebSocketTestClient>> silent;
    for (std::size_t i = 1; i <= 3; ++i) {
        // `i` is also the expected count, so the three connections of "quiet" are awaited as 1, 2
        // and then 3.
        silent.push_back(connect("quiet", "quiet", i, /*reads=*/false));
    }
    auto started = std::chrono::steady_clock::now();
    stopServer();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    // The bounds of 300 and 1000 ms take one 400 ms time-out with margin and rule out three in a
    // row.
    EXPECT_LT(took, 1000ms) << "the close handshakes waited one after the other";
    EXPECT_FALSE(onLoopValue([&] { return service->webSocketHub().hasConnectionEntry("quiet"); }));
}

} // namespace
