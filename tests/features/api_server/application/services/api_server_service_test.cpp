/*
 * Drives ApiServerService end to end over real sockets. The ApiServerTestBase fixture builds the
 * service from a `config` that each test edits before makeService or startServer, and
 * HttpTestClient and WebSocketTestClient talk to the port that startServer returns. The tests
 * cover routing, HEAD and CORS answers, the error envelope, body, header, idle and connection
 * limits, and the start/stop lifecycle as the status stream reports it. Status values arrive on a
 * worker thread of their own, so StatusRecorder collects them under a lock and tests wait on it or
 * on eventually(). RestrictedAccessTest adds an access key service and a hand-stepped clock to
 * test key checks, WebSocket closes on renewal and the wrong-key block.
 */
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/application/websocket/web_socket_hub.h"

#include "core/async/image_workers.h"
#include "core/errors/errors.h"
#include "features/api_server/application/access/access_guard.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/controllers/status_controller.h"
#include "support/core/preferences/in_memory_preferences.h"

#include "support/api_server_test_fixture.h"
#include "support/http_test_client.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace orvane;
using namespace orvane::test;
using boost::asio::awaitable;
using http::HttpResponse;
using namespace std::chrono_literals;

namespace {

// Compared byte for byte with the response body, so field order and the literal null for details
// are part of what is checked.
const std::string internalErrorBody =
    R"({"error":{"code":"INTERNAL_ERROR","message":"Internal server error","details":null}})";
// The 413 answers carry this envelope: its code is INVALID_REQUEST even though the HTTP status is
// 413.
const std::string tooLargeBody =
    R"({"error":{"code":"INVALID_REQUEST","message":"Request body too large","details":null}})";

// Collects the values of a status stream delivered on a thread of its own.
class StatusRecorder {
public:
    // Only the value callback is filled; the two empty slots are left as the Listener defaults.
    // The callback runs on the subscriber thread, so it appends under the mutex and wakes every
    // waiter.
    core::Listener<bool> listener() {
        return {[this](const bool& value) {
                    std::lock_guard lock(mutex_);
                    values_.push_back(value);
                    changed_.notify_all();
                },
                {},
                {}};
    }
    // Waits until `count` values arrived and returns them all.
    std::vector<bool> waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        // The predicate overload of wait_for returns when `count` values are there or when the
        // timeout runs out. A result shorter than `count` therefore means the time ran out, and
        // callers rely on that to show that no value came.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return values_.size() >= count; });
        // A copy made under the lock, so the caller can compare the whole history while the
        // listener keeps appending.
        return values_;
    }

private:
    // Guards values_, which the listener's thread and the test thread both touch.
    std::mutex mutex_;
    // Notified after each appended value.
    std::condition_variable changed_;
    std::vector<bool> values_;
};

// Alias that keeps test names readable; the fixture members used below (config, logs, service,
// loop, patients) come from ApiServerTestBase.
class ApiServerServiceTest : public ApiServerTestBase {};

TEST_F(ApiServerServiceTest, StatusEndpointRoutingAndHeadOverTheNetwork) {
    std::uint16_t port = startServer();
    HttpTestClient client(port);

    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string body;
        std::string contentType;
    };
    // Method matching is case-insensitive ("get") and the query string is ignored. The path match
    // is exact: a trailing slash, an empty segment or an unrouted method each give the plain-text
    // 404.
    const std::vector<Case> cases = {
        {"GET", "/api/status", 200, R"({"status":"ok"})", "application/json"},
        {"GET", "/api/status?anything=1&x", 200, R"({"status":"ok"})", "application/json"},
        {"get", "/api/status", 200, R"({"status":"ok"})", "application/json"},
        {"HEAD", "/api/status", 200, "", "application/json"},
        {"GET", "/api/status/", 404, "Route not found", "text/plain; charset=utf-8"},
        {"POST", "/api/status", 404, "Route not found", "text/plain; charset=utf-8"},
        {"GET", "/api/users//stats", 404, "Route not found", "text/plain; charset=utf-8"},
        {"GET", "/nowhere", 404, "Route not found", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // The same client serves every case, so each answer, 404 included, must leave the
        // keep-alive connection usable for the next one.
        TestResponse response = client.request(c.method, c.target); // one keep-alive connection
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("Content-Type"), c.contentType);
        // For HEAD the expected length is "0", because that case's body is empty.
        EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size()));
        // CORS headers belong only to OPTIONS answers, which the next test checks.
        EXPECT_FALSE(response.header("Access-Control-Allow-Origin"));
        EXPECT_FALSE(response.header("Content-Encoding"));
    }
}

TEST_F(ApiServerServiceTest, OptionsOnAnyPathAnswersTheCorsHeadersAndNothingElseCarriesThem) {
    std::uint16_t port = startServer();
    HttpTestClient client(port);
    // Paths with no route and the WebSocket path get the same preflight answer as a real route.
    for (std::string target : {"/nowhere/at/all", "/api/status", "/api/ws?userId=a"}) {
        SCOPED_TRACE(target);
        TestResponse response = client.request("OPTIONS", target);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
        EXPECT_EQ(response.header("Access-Control-Allow-Headers"), "Content-Type");
    }
    // Only the exact method name counts.
    TestResponse lower = client.request("options", "/nowhere/at/all");
    // Unlike the lowercase "get" above, a lowercase "options" is not treated as a preflight and
    // falls through to the route-not-found answer.
    EXPECT_EQ(lower.status, 404);
    EXPECT_FALSE(lower.header("Access-Control-Allow-Origin"));
}

// The handler's own failure path is made to throw, so the exception leaves the handler and reaches
// the outer error layer.
TEST_F(ApiServerServiceTest, AFailureEscapingAHandlerBecomes500EnvelopeAndIsLoggedAndTheConnectionGoesOn) {
    // Handlers answer their own failures; what still escapes one (here: logging its failure fails) is
    // answered by the error layer.
    logs.onRecord = [](const FakeLogRepository::Record& record) {
        // Throws only for the debug line that the patients handler writes on failure; every other
        // log record passes.
        if (record.message == "[DEBUG] ApiServerService: Error in GET /api/patients") {
            throw core::StateError("boom");
        }
    };
    std::uint16_t port = startServer();
    HttpTestClient client(port);

    // Asking for the patients of an unknown user makes the handler fail and log, and that log call
    // throws through the hook above.
    TestResponse response = client.request("GET", "/api/users/nobody/patients");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, internalErrorBody);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    // The unhandled error is logged at level "exception", with the StateError text formatted as
    // "Bad state: boom".
    auto records = logs.records();
    auto logged = std::find_if(records.begin(), records.end(), [](const auto& r) {
        return r.message == "[DEBUG] ApiServerService: Unhandled error";
    });
    ASSERT_NE(logged, records.end());
    EXPECT_EQ(logged->level, "exception");
    EXPECT_EQ(logged->error, "Bad state: boom");

    // Same client after the 500: the connection was kept and the server keeps serving.
    EXPECT_EQ(client.request("GET", "/api/status").status, 200);
}

TEST_F(ApiServerServiceTest, StartTwiceAndStopBeforeStartChangeNothingAndEmitNothing) {
    // Built but not started, so the first stream value reflects the stopped state.
    makeService();
    // A single worker thread delivers the stream values apart from the loop, which is why
    // StatusRecorder locks.
    core::ImageWorkers subscriberThread(1);
    StatusRecorder recorder;
    auto stream = service->statusStreamWithInitial();
    auto subscription = stream.listen(recorder.listener(), subscriberThread.executor());
    // The initial value is sent on subscribe, before any change.
    ASSERT_EQ(recorder.waitFor(1), std::vector<bool>{false});

    // Stopping a server that never started only logs a warning.
    stopServer();
    EXPECT_TRUE(logs.has("warning", "[DEBUG] ApiServerService: Server not running"));

    std::uint16_t port = startServer();
    EXPECT_TRUE(logs.has("info", "[DEBUG] ApiServerService: Server started on port " + std::to_string(port)));
    // A second start while running only logs a warning and keeps the bound port.
    onLoop([&]() -> awaitable<void> { co_await service->start(); });
    EXPECT_TRUE(logs.has("warning", "[DEBUG] ApiServerService: Server already running"));
    EXPECT_EQ(onLoopValue([&] { return service->boundPort(); }), port);

    stopServer();
    EXPECT_TRUE(logs.has("info", "[DEBUG] ApiServerService: Server stopped"));
    // A second stop after the stop must add no change to the stream.
    stopServer();
    // Exactly one change each way: the repeated calls emitted nothing.
    EXPECT_EQ(recorder.waitFor(3), (std::vector<bool>{false, true, false}));
    // Time for a fourth change that must not come.
    std::this_thread::sleep_for(50ms);
    // A zero timeout returns the values as they are now; still three means no fourth change
    // arrived during the 50 ms.
    EXPECT_EQ(recorder.waitFor(3, 0ms).size(), 3u);
}

TEST_F(ApiServerServiceTest, PortInUseFailsStartWithTheBindErrorAndStateStaysStopped) {
    boost::asio::io_context io;
    // Binding to port 0 gets a free port from the system; the acceptor keeps holding it so that
    // the service's bind on the same port fails.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("0.0.0.0"), 0});
    config.port = taken.local_endpoint().port();
    makeService();

    // The bind error propagates out of start and out of onLoop as a boost system_error.
    EXPECT_THROW(onLoop([&]() -> awaitable<void> { co_await service->start(); }),
                 boost::system::system_error);
    auto records = logs.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, "exception");
    EXPECT_EQ(records.back().message, "[DEBUG] ApiServerService: Failed to start server");
    // Only the "in use" wording of the system error text is checked.
    EXPECT_NE(records.back().error.find("in use"), std::string::npos) << records.back().error;
    EXPECT_FALSE(onLoopValue([&] { return service->isRunning(); }));

    core::ImageWorkers subscriberThread(1);
    StatusRecorder recorder;
    auto stream = service->statusStreamWithInitial();
    auto subscription = stream.listen(recorder.listener(), subscriberThread.executor());
    // A fresh stream still starts at false: the failed start emitted no true.
    EXPECT_EQ(recorder.waitFor(1), std::vector<bool>{false});

    // Once the port is free, the same service starts.
    taken.close();
    // config.port still names the freed port, so the same service now binds it.
    startServer();
    EXPECT_EQ(recorder.waitFor(2), (std::vector<bool>{false, true}));
}

TEST_F(ApiServerServiceTest, StatusStreamStartsWithCurrentStateFollowsChangesAndStopsWhenCancelled) {
    startServer();
    core::ImageWorkers subscriberThread(1);
    StatusRecorder first;
    StatusRecorder cancelled;
    auto firstStream = service->statusStreamWithInitial();
    // Two streams from the same service, both served by one subscriber thread.
    auto cancelledStream = service->statusStreamWithInitial();
    auto firstSubscription = firstStream.listen(first.listener(), subscriberThread.executor());
    auto cancelledSubscription = cancelledStream.listen(cancelled.listener(), subscriberThread.executor());
    EXPECT_EQ(first.waitFor(1), std::vector<bool>{true});
    EXPECT_EQ(cancelled.waitFor(1), std::vector<bool>{true});
    // One subscriber per stream.
    EXPECT_THROW(firstStream.listen(first.listener(), subscriberThread.executor()), core::StateError);

    // Cancelled before the stop, so this subscriber must receive neither the false nor the true
    // that follow.
    cancelledSubscription.cancel();
    stopServer();
    startServer();
    EXPECT_EQ(first.waitFor(3), (std::vector<bool>{true, false, true}));
    // Waits only 100 ms and expects just the initial value: nothing more reached the cancelled
    // subscriber.
    EXPECT_EQ(cancelled.waitFor(2, 100ms), std::vector<bool>{true});
}

TEST_F(ApiServerServiceTest, StopWaitsForARequestInFlightAndPastItsGracePeriodCutsItAndSaysSo) {
    // Shorter than the time the handler is held below, so the stop has to cut the connection.
    config.stopGracePeriod = 200ms;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    // Holds the request inside the create-patient handler. The atomic flag cannot be awaited, so
    // the hook polls it on a 5 ms timer; this keeps the loop free to run the stop meanwhile.
    patients.beforeCreate = [&]() -> awaitable<void> {
        holding = true;
        boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
        while (!release) {
            poll.expires_after(5ms);
            co_await poll.async_wait(boost::asio::use_awaitable);
        }
    };
    std::uint16_t port = startServer();
    HttpTestClient client(port);
    // Creates user u first, so that the patient creation reaches beforeCreate; status / 100 == 2
    // accepts any 2xx.
    ASSERT_EQ(client.request("POST", "/api/users/u").status / 100, 2);
    // Sent raw and not read, so the request stays in flight while the hook holds it.
    client.sendRaw(rawRequest("POST", "/api/users/u/patients", R"({"firstName":"A","lastName":"B"})"));
    ASSERT_TRUE(eventually([&] { return holding.load(); }));

    // Spawned with use_future, so the test thread can see that stop has not finished while the
    // handler still runs.
    auto stopped = boost::asio::co_spawn(loop.asioExecutor(), service->stop(), boost::asio::use_future);
    // After the 200 ms grace period the server closes the held connection.
    EXPECT_TRUE(client.closedByServerWithin(3s));
    EXPECT_TRUE(eventually([&] {
        return logs.has("warning",
                        "[DEBUG] ApiServerService: Stop: 1 request(s) still in flight after 200 ms, "
                        "their connections cut");
    }));
    // The handler still runs: what it uses may not go yet.
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
    release = true;
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    // get() rethrows any exception that stop raised.
    stopped.get();
}

TEST_F(ApiServerServiceTest, StopCutsOpenConnectionsAndRestartServesAgain) {
    std::uint16_t port = startServer();
    HttpTestClient idle(port);
    EXPECT_EQ(idle.request("GET", "/api/status").status, 200);
    stopServer();
    // An idle keep-alive connection is closed by stop as well.
    EXPECT_TRUE(idle.closedByServerWithin(2s));
    // With nothing listening, connecting or requesting throws.
    EXPECT_THROW(HttpTestClient{port}.request("GET", "/api/status"), boost::system::system_error);

    // The restarted server may listen on a different port, so the test uses the one returned here.
    std::uint16_t again = startServer();
    HttpTestClient client(again);
    EXPECT_EQ(client.request("GET", "/api/status").body, R"({"status":"ok"})");
}

TEST_F(ApiServerServiceTest, BodyLimitsAreChosenPerRouteAndAnsweredWith413) {
    config.bodyLimit = 64 * 1024;
    config.uploadBodyLimit = 512 * 1024;
    // operator[] inserts an empty list, so user u exists and patient creation can succeed.
    patients.patientsByUser["u"];
    std::uint16_t port = startServer();

    // A patient's creation whose JSON body is padded to `size` bytes.
    auto paddedPatient = [](std::size_t size) {
        const std::string head = R"({"firstName":"Ada","lastName":"Lovelace","padding":")";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    // Each limit is tried with chunkSize unset and set to 16 KiB; 64 KiB is accepted and one byte
    // more is refused.
    const std::vector<SizedPost> cases = {
        {"/api/users/u/patients", 64 * 1024, std::nullopt, 200},
        {"/api/users/u/patients", 64 * 1024 + 1, std::nullopt, 413},
        {"/api/users/u/patients", 64 * 1024 + 1, 16 * 1024, 413},
        // The upload route reads the larger body and then answers as the upload handler does.
        {"/api/users/u/patients/p/medias", 300 * 1024, std::nullopt, 400},
        {"/api/users/u/patients/p/medias", 300 * 1024, 16 * 1024, 400},
        {"/api/users/u/patients/p/medias", 512 * 1024 + 1, std::nullopt, 413},
        {"/api/users/u/patients/p/medias", 512 * 1024 + 1, 16 * 1024, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name());
        // A fresh client per case, because a 413 is sent with keep-alive off.
        HttpTestClient client(port);
        client.sendRaw(rawRequest("POST", c.target, paddedPatient(c.size), c.chunkSize));
        TestResponse response = client.readResponse();
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_NE(response.body.find(R"("firstName":"Ada")"), std::string::npos) << response.body;
        } else if (c.status == 400) {
            EXPECT_NE(response.body.find("Content-Type must be multipart/form-data"), std::string::npos);
        } else {
            EXPECT_EQ(response.body, tooLargeBody);
            EXPECT_EQ(response.header("Content-Type"), "application/json");
            // After a 413 the server does not keep the connection.
            EXPECT_FALSE(response.keepAlive);
        }
    }
}

TEST_F(ApiServerServiceTest, OversizedHeaderAndMalformedRequestLineAreRefusedAndClosed) {
    std::uint16_t port = startServer();
    struct Case {
        std::string name;
        std::string raw;
        int status;
    };
    // A 20 KiB header line draws 431; the other cases are malformed request lines or headers and
    // get 400.
    const std::vector<Case> cases = {
        {"header too large",
         "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20 * 1024, 'a') + "\r\n\r\n", 431},
        {"garbage request line", "HELLO THERE\r\n\r\n", 400},
        {"bad version", "GET /api/status HTTP/9\r\nHost: x\r\n\r\n", 400},
        {"space in method", "G T /api/status HTTP/1.1\r\n\r\n", 400},
        {"bad content length", "POST /api/status HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One connection per case, since each refusal closes it.
        HttpTestClient client(port);
        client.sendRaw(c.raw);
        EXPECT_EQ(client.readResponse().status, c.status);
        // Each refused connection is closed by the server after its answer.
        EXPECT_TRUE(client.closedByServerWithin(3s));
    }
    // The server keeps serving.
    EXPECT_EQ(HttpTestClient(port).request("GET", "/api/status").status, 200);
}

TEST_F(ApiServerServiceTest, StalledHalfRequestIsClosedWhileOthersAreServed) {
    // The half-sent request below must be closed after this time without holding up other clients.
    config.idleTimeout = 300ms;
    std::uint16_t port = startServer();
    HttpTestClient stalled(port);
    // The header is never finished, so the server keeps waiting for the rest of it.
    stalled.sendRaw("GET /api/status HTTP/1.1\r\nHost: x\r\nX-Half: ");

    auto started = std::chrono::steady_clock::now();
    HttpTestClient other(port);
    EXPECT_EQ(other.request("GET", "/api/status").status, 200);
    // Served well before the 300 ms idle timeout, so the stalled connection does not block other
    // clients.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);

    EXPECT_TRUE(stalled.closedByServerWithin(3s));
    // Closed no sooner than 250 ms, in line with the 300 ms timeout rather than at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    // An idle keep-alive connection is closed the same way.
    EXPECT_TRUE(other.closedByServerWithin(3s));
    EXPECT_EQ(HttpTestClient(port).request("GET", "/api/status").status, 200);
}

TEST_F(ApiServerServiceTest, ConnectionsBeyondTheLimitAreClosedAtOnceWithOneLogLineWhileOthersAreServed) {
    config.connectionLimit = 3;
    std::uint16_t port = startServer();
    const std::string notice = "[DEBUG] ApiServerService: Connection limit of 3 reached";
    // Counts warning records that start with the notice; rfind(notice, 0) == 0 is a prefix test,
    // and the bool adds 0 or 1.
    auto notices = [&] {
        std::size_t count = 0;
        for (const auto& record : logs.records()) {
            count += record.level == "warning" && record.message.rfind(notice, 0) == 0;
        }
        return count;
    };

    // Two HTTP clients and a WebSocket fill the three places.
    std::vector<std::unique_ptr<HttpTestClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<HttpTestClient>(port));
        ASSERT_EQ(held.back()->request("GET", "/api/status").status, 200);
    }
    // Used only by the WebSocket test client.
    boost::asio::io_context clients;
    auto webSocket = std::make_unique<WebSocketTestClient>(clients, port, "/api/ws?userId=u");
    // Waits until the hub counts the WebSocket, so that it holds its place before the refusals
    // start.
    ASSERT_TRUE(eventually([&] { return service->webSocketHub().connectionCount("u") == 1; }));

    // Five attempts over the limit: each is closed at once.
    for (int i = 0; i < 5; ++i) {
        HttpTestClient refused(port);
        EXPECT_TRUE(refused.closedByServerWithin(1s)) << i;
    }
    // Five refusals, one log line.
    EXPECT_EQ(notices(), 1u);
    // The held clients are still served on their open connections.
    for (auto& client : held) {
        EXPECT_EQ(client->request("GET", "/api/status").status, 200);
    }

    // A place that frees up (here the WebSocket's) lets the next client in.
    webSocket->close();
    webSocket.reset();
    ASSERT_TRUE(eventually([&] { return service->webSocketHub().connectionCount("u") == 0; }));
    // Served again once the server takes connections; refused connections until then.
    EXPECT_TRUE(eventually([&] {
        try {
            return HttpTestClient(port).request("GET", "/api/status").status == 200;
        } catch (const std::exception&) {
            return false;
        }
    }));
    // Getting back under the limit and in again adds no further notice.
    EXPECT_EQ(notices(), 1u);
}

// Runs the operations on the app loop in the given order, each started before the previous one has
// finished, and waits for all of them.
class LifecycleInterleavingTest : public ApiServerServiceTest {
protected:
    using Operation = awaitable<void> (api::ApiServerService::*)();

    // All operations are spawned in one loop call, so each is already started when the loop runs
    // any of them. The counters are shared pointers captured by value in the completion handlers;
    // failures counts the handlers that got an exception.
    void runTogether(const std::vector<Operation>& operations) {
        auto done = std::make_shared<std::atomic<std::size_t>>(0);
        auto failures = std::make_shared<std::atomic<std::size_t>>(0);
        onLoopValue([&] {
            for (Operation operation : operations) {
                boost::asio::co_spawn(loop.asioExecutor(), (service.get()->*operation)(),
                                      [done, failures](std::exception_ptr error) {
                                          *failures += error ? 1 : 0;
                                          ++*done;
                                      });
            }
        });
        // Waits up to 10 s for every operation to finish; the ASSERT then reports any that did
        // not.
        eventually([&] { return *done == operations.size(); }, 10s);
        ASSERT_EQ(done->load(), operations.size());
        EXPECT_EQ(failures->load(), 0u);
    }
};

TEST_F(LifecycleInterleavingTest, StartsAndStopsAskedWhileWebSocketClosesArePendingRunInTurn) {
    // A client that never reads keeps each stop waiting for its close handshake until the time-out.
    config.webSocketCloseTimeout = 300ms;
    makeService();
    const Operation start = &api::ApiServerService::start;
    const Operation stop = &api::ApiServerService::stop;
    struct Case {
        std::string name;
        std::vector<Operation> operations;
        bool runningAfter;
        std::vector<bool> emitted;
    };
    // `emitted` lists the changes after the initial true: a second stop or start while the first
    // has not finished adds nothing, so "stop, stop, start, start" gives just false, true.
    const std::vector<Case> cases = {
        {"stop, stop", {stop, stop}, false, {false}},
        {"stop, start", {stop, start}, true, {false, true}},
        {"stop, start, stop", {stop, start, stop}, false, {false, true, false}},
        {"stop, stop, start, start", {stop, stop, start, start}, true, {false, true}},
    };
    core::ImageWorkers subscriberThread(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins from a started server; the previous case ended stopped.
        std::uint16_t port = startServer();
        boost::asio::io_context clients;
        // reads=false: this client never answers the close, so the stop waits for the time-out.
        WebSocketTestClient silent(clients, port, "/api/ws?userId=u", /*reads=*/false);
        ASSERT_TRUE(eventually([&] { return service->webSocketHub().connectionCount("u") == 1; }));

        StatusRecorder recorder;
        auto stream = service->statusStreamWithInitial();
        auto subscription = stream.listen(recorder.listener(), subscriberThread.executor());
        ASSERT_EQ(recorder.waitFor(1), std::vector<bool>{true});

        runTogether(c.operations);
        EXPECT_EQ(onLoopValue([&] { return service->isRunning(); }), c.runningAfter);
        // The subscription first receives the current state, true, before the changes.
        std::vector<bool> expected{true};
        expected.insert(expected.end(), c.emitted.begin(), c.emitted.end());
        EXPECT_EQ(recorder.waitFor(expected.size()), expected);
        // The listener holds a pointer to the recorder, which is destroyed at the end of this
        // iteration, so the subscription is cancelled first.
        subscription.cancel();
        if (c.runningAfter) {
            EXPECT_EQ(HttpTestClient(onLoopValue([&] { return service->boundPort(); }))
                          .request("GET", "/api/status")
                          .status,
                      200);
            // Leaves the server stopped, so the next case's startServer starts it anew.
            stopServer();
        }
    }
}

TEST_F(ApiServerServiceTest, DeviceModelIsTheTrimmedFileContentOrNothing) {
    TempDir dir;
    struct Case {
        std::string name;
        std::optional<std::string> content; // nothing: no file
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"trimmed", "  ThinkPad X1 Carbon Gen 9\n", "ThinkPad X1 Carbon Gen 9"},
        {"blank", " \n", std::nullopt},
        {"empty", "", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One file per case in the temp directory; the missing case never writes it.
        config.deviceModelFile = dir / c.name;
        if (c.content) {
            writeFile(config.deviceModelFile, *c.content);
        }
        makeService();
        api::StatusController status(logs, stats, version, service->webSocketHub(), nullptr,
                                     config.deviceModelFile);
        EXPECT_EQ(onLoop([&]() { return status.deviceModel(); }), c.expected);
    }
}

// A server whose access can be reserved to paired devices, with a known key and a clock stepped by hand.
class RestrictedAccessTest : public ApiServerServiceTest {
protected:
    // A 64-character key that the key service hands out first.
    static inline const std::string kKey = std::string(32, 'a') + std::string(32, 'b');
    static inline const std::string kRequired =
        R"({"error":{"code":"UNAUTHORIZED","message":"Access key required","details":null}})";
    static inline const std::string kInvalid =
        R"({"error":{"code":"UNAUTHORIZED","message":"Invalid access key","details":null}})";

    // config.accessKeys points at the member below, and the guard's clock reads clockTicks as
    // whole seconds, so a test moves time by setting clockTicks.
    void SetUp() override {
        ApiServerServiceTest::SetUp();
        config.accessKeys = &keys;
        config.accessClock = [this] {
            return api::AccessGuard::Clock::time_point(clockTicks.load() * 1s);
        };
    }

    // The Authorization header pair for a bearer key.
    std::vector<std::pair<std::string, std::string>> bearer(const std::string& key) const {
        return {{"Authorization", "Bearer " + key}};
    }

    core::InMemoryPreferences preferences;
    int renewals = 0;
    // The generator returns kKey on its first call and "renewed" + kKey after that, so the first
    // key is known and a renewal gives a different one.
    api::AccessKeyService keys{preferences, [this] {
                                   return renewals++ == 0 ? kKey : "renewed" + kKey;
                               }};
    // Atomic because the guard reads it from the server's side while the test sets it.
    std::atomic<long> clockTicks{0};
};

TEST_F(RestrictedAccessTest, EveryRouteButStatusAndPreflightsNeedsTheKeyAndWithItAnswersAsTheOpenServer) {
    std::uint16_t port = startServer();
    HttpTestClient client(port);
    struct Route {
        std::string method;
        std::string target;
    };
    const std::vector<Route> routes = {
        {"GET", "/api/users/u/stats"},
        {"POST", "/api/users/u"},
        {"GET", "/api/users/u/patients"},
        {"GET", "/api/users/u/patients/p1"},
        {"DELETE", "/api/users/u/patients/p1/medias/m.jpg"},
        {"POST", "/api/users/u/patients/closed"},
        {"GET", "/api/users/u/patients/p1/medias/m.jpg/thumbnail"},
        {"HEAD", "/api/users/u/patients/p1/medias/m.jpg/raw"},
        {"GET", "/api/ws"},
        {"GET", "/nowhere"},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.method + " " + route.target);
        // The restriction is switched per route: the open answer is the reference the keyed answer
        // must match.
        keys.setRestricted(false);
        TestResponse open = client.request(route.method, route.target);
        // Whatever the route answers when open, it must not be 401.
        ASSERT_NE(open.status, 401);

        keys.setRestricted(true);
        TestResponse missing = client.request(route.method, route.target);
        EXPECT_EQ(missing.status, 401);
        // A HEAD answer has no body to compare.
        if (route.method != "HEAD") {
            EXPECT_EQ(missing.body, kRequired);
        }
        EXPECT_EQ(missing.header("Content-Type"), "application/json");
        TestResponse wrong = client.request(route.method, route.target, "", bearer("nope"));
        EXPECT_EQ(wrong.status, 401);
        if (route.method != "HEAD") {
            EXPECT_EQ(wrong.body, kInvalid);
        }
        TestResponse right = client.request(route.method, route.target, "", bearer(kKey));
        // With the right key, status, body and content type match the open server's answer.
        EXPECT_EQ(right.status, open.status);
        EXPECT_EQ(right.body, open.body);
        EXPECT_EQ(right.header("Content-Type"), open.header("Content-Type"));
    }

    // Open while restricted: the status endpoint and every preflight, which now let browsers send the key.
    TestResponse status = client.request("GET", "/api/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"status":"ok"})");
    TestResponse preflight = client.request("OPTIONS", "/api/users/u/patients");
    EXPECT_EQ(preflight.status, 200);
    // Authorization is added to the allowed headers only while access is restricted.
    EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
    keys.setRestricted(false);
    EXPECT_EQ(client.request("OPTIONS", "/api/users/u/patients").header("Access-Control-Allow-Headers"),
              "Content-Type");
}

TEST_F(RestrictedAccessTest, AnUploadWithoutTheKeyIsRefusedBeforeItsBodyIsSent) {
    keys.setRestricted(true);
    std::uint16_t port = startServer();
    HttpTestClient client(port);
    // Only the header goes out: the answer must not wait for the 50 MB announced.
    client.sendRaw("POST /api/users/u/patients/p1/medias HTTP/1.1\r\nHost: x\r\n"
                   "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 50000000\r\n\r\n");
    TestResponse refused = client.readResponse();
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, kRequired);
    // After the refusal the server closes the connection.
    EXPECT_TRUE(client.closedByServerWithin(2s));
}

TEST_F(RestrictedAccessTest, WebSocketsNeedTheKeyAndThoseOfAnOlderKeyAreClosedOnRenewal) {
    std::uint16_t port = startServer();
    boost::asio::io_context clients;
    // Opened while access was open: turning the restriction on closes it.
    WebSocketTestClient openBefore(clients, port, "/api/ws?userId=u");
    ASSERT_TRUE(eventually([&] { return service->webSocketHub().connectionCount("u") == 1; }));
    // Turning the restriction on closes the WebSocket that was opened without a key.
    keys.setRestricted(true);
    EXPECT_TRUE(openBefore.endedWithin(3s));
    // The close says why, so that the device asks for the code instead of reconnecting as it was.
    EXPECT_EQ(openBefore.closeCode(), 1008);
    EXPECT_EQ(openBefore.closeReason(), "Access key changed");
    ASSERT_TRUE(eventually([&] { return service->webSocketHub().connectionCount("u") == 0; }));

    // Without a key or with a wrong key the upgrade is refused, and the client constructor throws.
    EXPECT_ANY_THROW(WebSocketTestClient(clients, port, "/api/ws?userId=u"));
    EXPECT_ANY_THROW(WebSocketTestClient(clients, port, "/api/ws?userId=u&key=nope"));
    WebSocketTestClient paired(clients, port, "/api/ws?userId=u&key=" + kKey);
    WebSocketTestClient otherUser(clients, port, "/api/ws?userId=v&key=" + kKey);
    ASSERT_TRUE(eventually([&] {
        return service->webSocketHub().connectionCount("u") == 1 &&
               service->webSocketHub().connectionCount("v") == 1;
    }));
    paired.sendText(R"({"type":"ping"})");
    auto pong = paired.next(3s);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->text, R"({"type":"pong"})");

    // Renewed on the loop; the generator now returns "renewed" + kKey.
    const std::string renewed = onLoopValue([&] { return keys.renewKey(); });
    // Both keyed connections close, whatever user they belong to.
    EXPECT_TRUE(paired.endedWithin(3s));
    EXPECT_TRUE(otherUser.endedWithin(3s));
    for (auto* ended : {&paired, &otherUser}) {
        EXPECT_EQ(ended->closeCode(), 1008);
        EXPECT_EQ(ended->closeReason(), "Access key changed");
    }
    // The hub drops the users' entries entirely, not just their connections.
    ASSERT_TRUE(eventually([&] {
        return !service->webSocketHub().hasConnectionEntry("u") &&
               !service->webSocketHub().hasConnectionEntry("v");
    }));

    // The old key no longer opens a WebSocket.
    EXPECT_ANY_THROW(WebSocketTestClient(clients, port, "/api/ws?userId=u&key=" + kKey));
    WebSocketTestClient repaired(clients, port, "/api/ws?userId=u&key=" + renewed);
    ASSERT_TRUE(eventually([&] { return service->webSocketHub().connectionCount("u") == 1; }));
    // The connection on the new key stays open for at least 300 ms.
    EXPECT_FALSE(repaired.endedWithin(300ms));
    HttpTestClient client(port);
    // The old key is refused over HTTP as well, while the new one passes the check.
    EXPECT_EQ(client.request("GET", "/api/users/u/stats", "", bearer(kKey)).status, 401);
    EXPECT_NE(client.request("GET", "/api/users/u/stats", "", bearer(renewed)).status, 401);
}

TEST_F(RestrictedAccessTest, RepeatedWrongKeysFromOneAddressAreAnswered429ForAMinuteButTheKeyGoesThrough) {
    keys.setRestricted(true);
    std::uint16_t port = startServer();
    HttpTestClient client(port);
    // Ten wrong keys each get 401; the eleventh gets 429.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(client.request("GET", "/api/users/u/stats", "", bearer("guess" + std::to_string(i))).status,
                  401);
    }
    TestResponse blocked = client.request("GET", "/api/users/u/stats", "", bearer("guess10"));
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.header("Retry-After"), "60");
    EXPECT_TRUE(logs.has(
        "warning",
        "[DEBUG] ApiServerService: Too many invalid access keys from 127.0.0.1, refused for one minute"));
    // The right key still passes during the block.
    const int withKey = client.request("GET", "/api/users/u/stats", "", bearer(kKey)).status;
    EXPECT_NE(withKey, 401);
    EXPECT_NE(withKey, 429);
    EXPECT_EQ(client.request("GET", "/api/users/u/stats", "", bearer("guess11")).status, 429);
    // 61 s later the one-minute block has run out, so a wrong key gets 401 again.
    clockTicks = 61;
    EXPECT_EQ(client.request("GET", "/api/users/u/stats", "", bearer("guess12")).status, 401);
}

TEST_F(RestrictedAccessTest, ATabletRetryingWithItsOldKeyAfterARenewalGetsInOnceItHasTheNewOne) {
    keys.setRestricted(true);
    std::uint16_t port = startServer();
    const std::string renewed = onLoopValue([&] { return keys.renewKey(); });
    // Its WebSocket reconnects and its thumbnail grid retry with the old key until it is blocked.
    boost::asio::io_context clients;
    HttpTestClient grid(port);
    int status = 0;
    // Loops until the HTTP attempt is answered 429, stopping after 12 rounds.
    for (int i = 0; i < 12 && status != 429; ++i) {
        EXPECT_ANY_THROW(WebSocketTestClient(clients, port, "/api/ws?userId=u&key=" + kKey));
        status =
            grid.request("GET", "/api/users/u/patients/p1/medias/m.jpg/thumbnail", "", bearer(kKey)).status;
    }
    ASSERT_EQ(status, 429);
    // The new code scanned, the tablet gets in at once, not a minute later.
    WebSocketTestClient repaired(clients, port, "/api/ws?userId=u&key=" + renewed);
    ASSERT_TRUE(eventually([&] { return service->webSocketHub().connectionCount("u") == 1; }));
    EXPECT_NE(grid.request("GET", "/api/users/u/stats", "", bearer(renewed)).status, 429);
    // The old key from the same address is still blocked.
    EXPECT_EQ(grid.request("GET", "/api/users/u/stats", "", bearer(kKey)).status, 429);
}

TEST_F(RestrictedAccessTest, ARenewalAfterTheServiceIsGoneTouchesNothingOfIt) {
    keys.setRestricted(true);
    startServer();
    stopServer();
    onLoop([&]() -> awaitable<void> {
        // The service is destroyed on the loop, after it was stopped.
        service.reset();
        co_return;
    });
    // The access settings outlive the server: renewing from the settings page must stay harmless.
    const std::string renewed = keys.renewKey();
    // An empty call on the loop, so that any work the renewal posted there has run before the
    // check.
    onLoopValue([] {}); // the posted work has run
    // The renewal still produced a new key.
    EXPECT_NE(renewed, kKey);
}

} // namespace
