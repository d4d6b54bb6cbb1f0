// The HTTP server over loopback, driven directly with handlers of its own. File answers: whole and
// intact from a 200 MB file without the process's memory growing, through a reader too slow for the
// socket's buffer, HEAD and 304 without a body (the client is a plain socket that checks the bytes as
// they come, so that it holds none). Bodies: streamed to a sink or dropped, bounded by the memory
// budget (taken as they arrive), by a limit chosen per request and by a minimum pace. Connections: a
// failing handler, answers given at admission, Expect: 100-continue, the idle time, the limit per
// address, the Date field and answers without a body.
#include "core/http/http_server.h"

#include "core/async/app_loop.h"
#include "core/errors/errors.h"
#include "core/fs/file_handle.h"
#include "core/http/http_date.h"
#include "core/http/router.h"
#include "features/api_server/application/http/error_answer.h"
#include "features/api_server/application/http/file_answer.h"
#include "features/api_server/application/upload/streamed_upload.h"
#include "support/async_test_support.h"
#include "support/eventually.h"
#include "support/http_test_client.h"
#include "support/temp_dir.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using test::eventually;

constexpr std::uint64_t kLarge = 200ull * 1024 * 1024;
// Bytes written into the otherwise sparse (zero) large file, by offset.
const std::map<std::uint64_t, std::string> kMarks = {
    {0, "first"}, {64 * 1024 - 2, "across"}, {kLarge / 2, "middle"}, {kLarge - 4, "last"}};

bool allZero(const char* bytes, std::uint64_t length) {
    static const std::string zeros(256 * 1024, '\0');
    for (std::uint64_t done = 0; done < length;) {
        const auto step = std::min<std::uint64_t>(zeros.size(), length - done);
        if (std::memcmp(bytes + done, zeros.data(), step) != 0) {
            return false;
        }
        done += step;
    }
    return true;
}

// Whether `piece` is what the large file holds from `at` on. Allocates nothing: under the address
// sanitizer freed blocks stay in quarantine and would count as memory the server used.
bool isExpectedPiece(std::uint64_t at, std::string_view piece) {
    const std::uint64_t end = at + piece.size();
    std::uint64_t pos = at;
    auto bytesAt = [&](std::uint64_t offset) {
        return piece.data() + (offset - at);
    };
    for (const auto& [offset, text] : kMarks) {
        const std::uint64_t markEnd = offset + text.size();
        if (markEnd <= pos) {
            continue;
        }
        if (offset >= end) {
            break;
        }
        if (offset > pos) {
            if (!allZero(bytesAt(pos), offset - pos)) {
                return false;
            }
            pos = offset;
        }
        const std::uint64_t stop = std::min(markEnd, end);
        if (std::memcmp(bytesAt(pos), text.data() + (pos - offset), stop - pos) != 0) {
            return false;
        }
        pos = stop;
    }
    return allZero(bytesAt(pos), end - pos);
}

// Peak resident memory of this process (kB) since the last reset.
long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

struct Head {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::uint64_t contentLength() const { return std::stoull(headers.at("content-length")); }
};

class RawClient {
public:
    RawClient(std::uint16_t port, int receiveBuffer = 0) {
        socket_.open(tcp::v4());
        if (receiveBuffer > 0) {
            socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        }
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    Head request(const std::string& method, const std::string& extraHeaders = "") {
        asio::write(socket_, asio::buffer(method + " /file HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "\r\n"));
        asio::read_until(socket_, buffer_, "\r\n\r\n");
        std::istream in(&buffer_);
        Head head;
        std::string line;
        std::getline(in, line);
        head.status = std::stoi(line.substr(9, 3));
        while (std::getline(in, line) && line != "\r") {
            auto colon = line.find(':');
            auto name = line.substr(0, colon);
            for (auto& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            head.headers[name] = line.substr(colon + 2, line.size() - colon - 3);
        }
        return head;
    }

    // Reads `length` body bytes in pieces, giving each to `check` with its offset in the body.
    void readBody(std::uint64_t length, const std::function<void(std::uint64_t, std::string_view)>& check,
                  std::chrono::milliseconds pause = 0ms) {
        std::uint64_t done = 0;
        if (buffer_.size() > 0) {
            std::string early(asio::buffers_begin(buffer_.data()), asio::buffers_end(buffer_.data()));
            buffer_.consume(early.size());
            check(0, early);
            done = early.size();
        }
        std::vector<char> piece(256 * 1024);
        while (done < length) {
            auto n = socket_.read_some(
                asio::buffer(piece.data(), std::min<std::uint64_t>(piece.size(), length - done)));
            check(done, std::string_view(piece.data(), n));
            done += n;
            if (pause > 0ms) {
                // A slow reader: the pause between reads is what the test is about.
                std::this_thread::sleep_for(pause);
            }
        }
    }

private:
    asio::io_context io_;
    tcp::socket socket_{io_};
    asio::streambuf buffer_;
};

// Runs an HttpServer on an app loop of its own, on a free loopback port, and drops it on that loop.
class HttpServerTest : public ::testing::Test {
protected:
    core::AppLoop loop;
    std::unique_ptr<http::HttpServer> server;
    std::uint16_t port = 0;

    // Whether the server's own refusals are given in the API's words, as the API server gives them.
    bool apiRefusals = true;

    void listen(http::HttpServer::Handler handler, http::HttpServerOptions options) {
        if (apiRefusals) {
            options.bodyTooLargeAnswer = &api::ErrorAnswer::bodyTooLarge;
            options.serverBusyAnswer = &api::ErrorAnswer::serverBusy;
        }
        loop.start();
        test::runOn(loop.asioExecutor(), [&]() -> asio::awaitable<void> {
            server = std::make_unique<http::HttpServer>(loop.asioExecutor(), std::move(handler),
                                                        std::move(options));
            server->listen("127.0.0.1", 0);
            port = server->port();
            co_return;
        }());
    }

    void TearDown() override {
        if (server) {
            test::runOn(loop.asioExecutor(), [&]() -> asio::awaitable<void> {
                server.reset();
                co_return;
            }());
        }
        loop.stop();
    }
};

class HttpServerFileTest : public HttpServerTest {
protected:
    test::TempDir dir;
    std::filesystem::path file;

    void serve(std::chrono::milliseconds idleTimeout = 30s) {
        http::HttpServerOptions options;
        options.idleTimeout = idleTimeout;
        listen(
            [this](const http::HttpRequest& request) -> asio::awaitable<http::HttpResponse> {
                co_return api::FileAnswer::make(request, *core::openRegularFile(file),
                                                {"application/octet-stream", true});
            },
            options);
    }

    void makeLargeFile() {
        file = dir / "large.jpg";
        test::writeFile(file, "");
        std::filesystem::resize_file(file, kLarge);
        int fd = ::open(file.c_str(), O_WRONLY);
        for (const auto& [offset, text] : kMarks) {
            ASSERT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)),
                      static_cast<ssize_t>(text.size()));
        }
        ::close(fd);
    }
};

TEST_F(HttpServerFileTest, A200MegabyteFileIsSentWholeAndIntactInConstantMemory) {
    makeLargeFile();
    serve();
    ASSERT_TRUE(resetPeak()) << "needs /proc/self/clear_refs";
    const long before = peakKilobytes();
    RawClient client(port);
    auto head = client.request("GET");
    ASSERT_EQ(head.status, 200);
    ASSERT_EQ(head.contentLength(), kLarge);
    std::uint64_t wrongPieces = 0;
    client.readBody(kLarge, [&](std::uint64_t at, std::string_view piece) {
        wrongPieces += !isExpectedPiece(at, piece);
    });
    EXPECT_EQ(wrongPieces, 0u);
    // Reading the file into memory would raise the peak by 200 MB; sending it costs next to nothing.
    EXPECT_LT(peakKilobytes() - before, 32 * 1024);

    // The connection serves a next request: exactly the announced bytes were sent.
    auto range = client.request("GET", "Range: bytes=-4\r\n");
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.headers["content-range"], "bytes " + std::to_string(kLarge - 4) + "-" +
                                                  std::to_string(kLarge - 1) + "/" + std::to_string(kLarge));
    std::string tail;
    client.readBody(range.contentLength(), [&](std::uint64_t, std::string_view piece) { tail += piece; });
    EXPECT_EQ(tail, "last");
}

TEST_F(HttpServerFileTest, ASlowReaderGetsEveryByteWhileTheDownloadOutlastsTheIdleTime) {
    file = dir / "medium.jpg";
    std::string content(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 131 % 251);
    }
    test::writeFile(file, content);
    // Each pause is short of the idle time, the whole download far longer than it.
    serve(400ms);
    RawClient client(port, 16 * 1024);
    auto head = client.request("GET");
    ASSERT_EQ(head.status, 200);
    std::string received;
    auto started = std::chrono::steady_clock::now();
    client.readBody(
        head.contentLength(), [&](std::uint64_t, std::string_view piece) { received += piece; }, 5ms);
    EXPECT_GT(std::chrono::steady_clock::now() - started, 400ms);
    EXPECT_TRUE(received == content);
}

TEST_F(HttpServerFileTest, HeadAndNotModifiedSendNoBody) {
    file = dir / "small.jpg";
    test::writeFile(file, "0123456789");
    serve();
    RawClient client(port);
    auto head = client.request("HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.contentLength(), 10u);
    const auto tag = head.headers.at("etag");

    auto notModified = client.request("GET", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.headers["etag"], tag);
    EXPECT_FALSE(notModified.headers.contains("content-length"));

    // Had either answer carried a body, this status line would not be the next thing read.
    auto whole = client.request("GET");
    EXPECT_EQ(whole.status, 200);
    std::string body;
    client.readBody(whole.contentLength(), [&](std::uint64_t, std::string_view piece) { body += piece; });
    EXPECT_EQ(body, "0123456789");
}

TEST_F(HttpServerFileTest, ClientsThatLeaveMidDownloadLeaveTheServerServing) {
    // sendfile(2) to a peer that has gone raises SIGPIPE, which by default ends the process (here the
    // test program itself). Clients leave at various points, some with unread bytes (a reset), some
    // after reading all that had arrived (a FIN, then a reset when more comes).
    makeLargeFile();
    serve();
    for (int leaver = 0; leaver < 20; ++leaver) {
        RawClient client(port);
        auto head = client.request("GET");
        ASSERT_EQ(head.status, 200);
        std::uint64_t want = (leaver % 4 + 1) * 256 * 1024;
        std::uint64_t got = 0;
        client.readBody(want, [&](std::uint64_t, std::string_view piece) { got += piece.size(); });
        if (leaver % 2 == 0) {
            // Half the clients leave a little later, so that they leave at other points of the sending.
            std::this_thread::sleep_for(5ms);
        }
    }
    RawClient last(port);
    auto head = last.request("GET", "Range: bytes=0-4\r\n");
    EXPECT_EQ(head.status, 206);
    std::string first;
    last.readBody(head.contentLength(), [&](std::uint64_t, std::string_view piece) { first += piece; });
    EXPECT_EQ(first, "first");
}

// ---- Request bodies: streamed to a sink, or held in memory within the budget

// Keeps what it is given and says how.
struct RecordingSink : http::BodySink {
    std::string bytes;
    std::size_t pieces = 0;
    std::size_t largestPiece = 0;
    bool finished = false;
    std::atomic<int>* dropped = nullptr;
    explicit RecordingSink(std::atomic<int>& droppedCount) : dropped(&droppedCount) {}
    ~RecordingSink() override { ++*dropped; }
    asio::awaitable<void> write(std::string_view piece) override {
        bytes.append(piece);
        ++pieces;
        largestPiece = std::max(largestPiece, piece.size());
        co_return;
    }
    asio::awaitable<void> finish() override {
        finished = true;
        co_return;
    }
};

// Drops what it is given, as the sink of a request refused whatever its body holds.
struct DroppingSink : http::BodySink {
    std::atomic<std::size_t>* dropped;
    explicit DroppingSink(std::atomic<std::size_t>& droppedBytes) : dropped(&droppedBytes) {}
    asio::awaitable<void> write(std::string_view piece) override {
        *dropped += piece.size();
        co_return;
    }
    asio::awaitable<void> finish() override { co_return; }
    bool discards() const override { return true; }
};

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 1000) & 0xFF);
    }
    return bytes;
}

class HttpServerBodyTest : public HttpServerTest {
protected:
    std::atomic<int> sinksMade{0};
    std::atomic<int> sinksDropped{0};
    std::atomic<std::size_t> bytesDropped{0};
    // Requests to "/hold" are answered only once this is set; `holding` counts those that wait.
    std::atomic<bool> release{false};
    std::atomic<int> holding{0};

    void serve(http::HttpServerOptions options) {
        options.bodyLimit = 16 * 1024 * 1024;
        options.bodySinkFor =
            [this](const http::HttpRequest& request) -> asio::awaitable<std::shared_ptr<http::BodySink>> {
            if (request.path == "/discard") {
                co_return std::make_shared<DroppingSink>(bytesDropped);
            }
            if (request.path != "/stream") {
                co_return nullptr;
            }
            ++sinksMade;
            co_return std::make_shared<RecordingSink>(sinksDropped);
        };
        auto handler = [this](const http::HttpRequest& request) -> asio::awaitable<http::HttpResponse> {
            if (request.path == "/hold") {
                ++holding;
                asio::steady_timer timer(co_await asio::this_coro::executor);
                while (!release) {
                    timer.expires_after(5ms);
                    co_await timer.async_wait(asio::use_awaitable);
                }
            }
            if (request.path == "/discard") {
                co_return http::HttpResponse::text(404, "no such place");
            }
            auto* sink = dynamic_cast<RecordingSink*>(request.bodySink.get());
            if (sink == nullptr) {
                co_return http::HttpResponse::text(
                    200, "memory " + std::to_string(request.body.size()) + " " +
                             std::to_string(std::hash<std::string>{}(request.body)));
            }
            co_return http::HttpResponse::text(
                200, "sink " + std::to_string(sink->bytes.size()) + " " +
                         std::to_string(std::hash<std::string>{}(sink->bytes)) + " " +
                         (sink->finished ? "finished" : "open") + " " + std::to_string(sink->largestPiece) +
                         (request.body.empty() ? "" : " body!"));
        };
        listen(handler, std::move(options));
    }

    std::uint64_t budgetInUse() {
        return test::runOn(loop.asioExecutor(), [&]() -> asio::awaitable<std::uint64_t> {
            co_return server->bodyMemoryInUse();
        }());
    }
};

std::string expectedSinkAnswer(const std::string& body, std::size_t largestPiece) {
    return "sink " + std::to_string(body.size()) + " " + std::to_string(std::hash<std::string>{}(body)) +
           " finished " + std::to_string(largestPiece);
}

TEST_F(HttpServerBodyTest, AStreamedBodyReachesItsSinkWholeInBoundedPieces) {
    http::HttpServerOptions options;
    options.streamChunkSize = 64 * 1024;
    serve(options);
    const auto body = patterned(3 * 1024 * 1024 + 5);
    test::HttpTestClient client(port);
    // Declared length, then chunked transfer coding, on one kept-alive connection.
    auto answer = client.request("POST", "/stream", body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, expectedSinkAnswer(body, 64 * 1024));
    client.sendRaw(test::rawRequest("POST", "/stream", body, 100000));
    answer = client.readResponse();
    EXPECT_EQ(answer.body, expectedSinkAnswer(body, 64 * 1024));
    // Other bodies are held in memory as before, and the connection still serves them.
    answer = client.request("POST", "/other", "small body");
    EXPECT_EQ(answer.body, "memory 10 " + std::to_string(std::hash<std::string>{}("small body")));
    EXPECT_TRUE(eventually([&] { return budgetInUse() == 0; }));
}

TEST_F(HttpServerBodyTest, ABodyCutOffMidWayDropsItsSinkUnfinished) {
    serve({});
    {
        test::HttpTestClient client(port);
        client.sendRaw("POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
                       patterned(300000));
        ASSERT_TRUE(eventually([&] { return sinksMade == 1; }));
        EXPECT_EQ(sinksDropped, 0);
    }
    EXPECT_TRUE(eventually([&] { return sinksDropped == 1; }));
    EXPECT_TRUE(eventually([&] { return budgetInUse() == 0; }));
}

TEST_F(HttpServerBodyTest, BodiesBeyondTheMemoryBudgetAreRefusedWith503) {
    http::HttpServerOptions options;
    options.bodyMemoryBudget = 1024 * 1024;
    options.streamedBodyCost = 300 * 1024;
    serve(options);
    const std::string busyRequests =
        R"("message":"Server busy: too many requests in progress, try again later")";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const auto large = patterned(1024 * 1024 + 1);
    const std::vector<Case> cases = {
        {"declared length beyond the budget",
         "POST /other HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" +
             large,
         503},
        {"chunked body growing beyond it", test::rawRequest("POST", "/other", large, 65536), 503},
        {"within the budget",
         "POST /other HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + patterned(1000), 200},
        {"streamed, whatever its size",
         "POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" +
             large,
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HttpTestClient client(port);
        client.sendRaw(c.request);
        auto answer = client.readResponse();
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 503) {
            // A body held in memory is no upload: the message does not call it one.
            EXPECT_NE(answer.body.find(busyRequests), std::string::npos) << answer.body;
            EXPECT_NE(answer.body.find(R"("code":"INTERNAL_ERROR")"), std::string::npos);
        }
        EXPECT_TRUE(eventually([&] { return budgetInUse() == 0; }));
    }

    // The budget is shared: while one body of 800 KB is held by its handler, the next is refused, and
    // once the first is done the next fits again.
    auto held = std::async(std::launch::async, [&] {
        test::HttpTestClient client(port);
        return client.request("POST", "/hold", patterned(800 * 1024)).status;
    });
    ASSERT_TRUE(eventually([&] { return budgetInUse() == 800 * 1024; }));
    test::HttpTestClient second(port);
    EXPECT_EQ(second.request("POST", "/other", patterned(300 * 1024)).status, 503);
    // A streamed body needs room for its cost: refused too, as an upload.
    test::HttpTestClient streaming(port);
    const auto refusedUpload = streaming.request("POST", "/stream", patterned(300 * 1024));
    EXPECT_EQ(refusedUpload.status, 503);
    EXPECT_NE(
        refusedUpload.body.find(R"("message":"Server busy: too many uploads in progress, try again later")"),
        std::string::npos)
        << refusedUpload.body;
    release = true;
    EXPECT_EQ(held.get(), 200);
    EXPECT_TRUE(eventually([&] { return budgetInUse() == 0; }));
    test::HttpTestClient third(port);
    EXPECT_EQ(third.request("POST", "/other", patterned(300 * 1024)).status, 200);
}

TEST_F(HttpServerBodyTest, TrickledBodiesHoldOnlyWhatHasArrivedAndAreCutWhenSlowerThanTheMinimum) {
    http::HttpServerOptions options;
    options.bodyMemoryBudget = 1024 * 1024;
    options.minBodyRate = 1000;
    options.bodyRateGrace = 500ms;
    serve(options);
    // Each announces half the budget and sends its first 20 bytes: together they announce three times
    // the budget but hold next to none of it.
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<test::HttpTestClient>> tricklers;
    for (int i = 0; i < 6; ++i) {
        tricklers.push_back(std::make_unique<test::HttpTestClient>(port));
        tricklers.back()->sendRaw("POST /other HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 524288\r\n\r\n{\"firstName\":\"Jeanne");
    }
    ASSERT_TRUE(eventually([&] { return budgetInUse() >= 6 * 20; }));
    EXPECT_LT(budgetInUse(), 6 * 64u);
    // Other clients are served meanwhile, up to the whole budget.
    test::HttpTestClient other(port);
    const auto body = patterned(1000 * 1000);
    EXPECT_EQ(other.request("POST", "/other", body).body,
              "memory 1000000 " + std::to_string(std::hash<std::string>{}(body)));
    // 20 bytes at 1,000 bytes a second are overdue once the grace period has passed: each is cut then,
    // not after the idle time (30 s).
    for (auto& trickler : tricklers) {
        EXPECT_TRUE(trickler->closedByServerWithin(3s));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_TRUE(eventually([&] { return budgetInUse() == 0; }));
}

TEST_F(HttpServerBodyTest, ABodyThatKeepsThePaceIsReadHoweverLongItTakes) {
    http::HttpServerOptions options;
    options.minBodyRate = 1000;
    options.bodyRateGrace = 200ms;
    serve(options);
    // 2,000 bytes a second for 1.2 s: six times the grace period, twice the minimum rate.
    const auto body = patterned(2400);
    for (const char* target : {"/other", "/stream"}) {
        SCOPED_TRACE(target);
        test::HttpTestClient client(port);
        client.sendRaw(std::string("POST ") + target +
                       " HTTP/1.1\r\nHost: x\r\nContent-Length: 2400\r\n\r\n");
        for (std::size_t at = 0; at < body.size(); at += 40) {
            client.sendRaw(body.substr(at, 40));
            std::this_thread::sleep_for(20ms); // the client's pace is what the test is about
        }
        auto answer = client.readResponse();
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find(std::to_string(std::hash<std::string>{}(body))), std::string::npos);
    }
}

TEST_F(HttpServerBodyTest, ADiscardedBodyIsDroppedOrNeverAskedFor) {
    http::HttpServerOptions options;
    options.bodyMemoryBudget = 1024 * 1024;
    serve(options);

    // Sent: read and dropped, holding none of the budget, and the connection goes on.
    test::HttpTestClient client(port);
    const auto body = patterned(3 * 1024 * 1024);
    client.sendRaw("POST /discard HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body.substr(0, 2 * 1024 * 1024));
    ASSERT_TRUE(eventually([&] { return bytesDropped >= 1024 * 1024; }));
    EXPECT_EQ(budgetInUse(), 0u);
    client.sendRaw(body.substr(2 * 1024 * 1024));
    auto answer = client.readResponse();
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "no such place");
    EXPECT_EQ(bytesDropped, body.size());
    EXPECT_EQ(client.request("POST", "/other", "next").status, 200);

    // Waiting for "100 Continue": answered at once, before any byte of the body, and the connection
    // ends since the body is never asked for.
    test::HttpTestClient waiting(port);
    waiting.sendRaw("POST /discard HTTP/1.1\r\nHost: x\r\nContent-Length: 15000000\r\n"
                    "Expect: 100-continue\r\n\r\n");
    answer = waiting.readResponse();
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "no such place");
    EXPECT_FALSE(answer.keepAlive);
    EXPECT_TRUE(waiting.closedByServerWithin(3s));
}

// A streamed upload staged by the upload endpoints' own sink into a folder of the test.
class HttpServerStagingTest : public HttpServerTest {
protected:
    test::TempDir staging;

    void serve(http::HttpServerOptions options) {
        options.bodyLimit = 16 * 1024 * 1024;
        options.bodySinkFor =
            [this](const http::HttpRequest&) -> asio::awaitable<std::shared_ptr<http::BodySink>> {
            co_return std::make_shared<api::StreamedUpload>("b", staging.path(), loop.asioExecutor());
        };
        listen(
            [](const http::HttpRequest&) -> asio::awaitable<http::HttpResponse> {
                co_return http::HttpResponse::text(200, "stored");
            },
            std::move(options));
    }

    std::size_t stagedFiles() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(staging.path()),
                                                      std::filesystem::directory_iterator()));
    }
    std::uint64_t budgetInUse() {
        return test::runOn(loop.asioExecutor(), [&]() -> asio::awaitable<std::uint64_t> {
            co_return server->bodyMemoryInUse();
        }());
    }
};

TEST_F(HttpServerStagingTest, AnUploadThatStallsAfterItsFirstPiecesIsClosedAtTheIdleTimeAndLeavesNothing) {
    http::HttpServerOptions options;
    options.idleTimeout = 300ms;
    options.minBodyRate = 0; // the idle time alone
    serve(options);
    test::HttpTestClient client(port);
    const std::string head = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n"
                             "Content-Type: image/jpeg\r\n\r\n";
    client.sendRaw("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                   "Content-Length: 5000000\r\n\r\n" +
                   head + patterned(1536 * 1024));
    // The first megabyte is on disk and the stream holds its share of the budget; then nothing comes.
    ASSERT_TRUE(eventually([&] { return stagedFiles() == 1; }));
    EXPECT_GT(budgetInUse(), 0u);
    EXPECT_TRUE(client.closedByServerWithin(3s));
    EXPECT_TRUE(eventually([&] { return stagedFiles() == 0; }));
    EXPECT_TRUE(eventually([&] { return budgetInUse() == 0; }));
}

// The server behind a Router of its own, with routes no endpoint of the application has: one that
// fails, one that echoes its body's size (also under "/upload", which is given a larger body limit),
// JSON answers with and without characters beyond ASCII, and one that outlasts the idle time.
// ---- Shutting down: the requests in flight finish, within a grace period

TEST_F(HttpServerBodyTest, AShutDownClosesIdleConnectionsAndLetsTheRequestsInFlightFinish) {
    serve({});
    test::HttpTestClient idle(port);
    ASSERT_EQ(idle.request("GET", "/").status, 200);
    test::HttpTestClient handled(port);
    handled.sendRaw("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    // A streamed body of which half has arrived.
    const std::string body = patterned(300 * 1024);
    test::HttpTestClient streaming(port);
    streaming.sendRaw("POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body.substr(0, body.size() / 2));
    ASSERT_TRUE(eventually([&] { return holding == 1 && sinksMade == 1; }));

    auto shutDown = asio::co_spawn(loop.asioExecutor(), server->shutDown(30s), asio::use_future);
    EXPECT_TRUE(idle.closedByServerWithin(3s));
    EXPECT_THROW(test::HttpTestClient(port).request("GET", "/"), std::exception);
    EXPECT_EQ(shutDown.wait_for(100ms), std::future_status::timeout);

    streaming.sendRaw(body.substr(body.size() / 2));
    auto streamed = streaming.readResponse();
    // Whole and finished, in pieces as they came.
    const std::string whole = expectedSinkAnswer(body, 0);
    EXPECT_EQ(streamed.body.substr(0, whole.size() - 1), whole.substr(0, whole.size() - 1));
    EXPECT_FALSE(streamed.keepAlive);
    EXPECT_EQ(shutDown.wait_for(100ms), std::future_status::timeout);
    release = true;
    auto held = handled.readResponse();
    EXPECT_EQ(held.status, 200);
    EXPECT_FALSE(held.keepAlive);
    ASSERT_EQ(shutDown.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(shutDown.get(), 0u);
}

TEST_F(HttpServerBodyTest, PastTheGracePeriodConnectionsAreCutAndTheShutDownStillWaitsForTheirHandlers) {
    serve({});
    test::HttpTestClient handled(port);
    handled.sendRaw("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return holding == 1; }));

    auto shutDown = asio::co_spawn(loop.asioExecutor(), server->shutDown(100ms), asio::use_future);
    EXPECT_TRUE(handled.closedByServerWithin(3s));
    // The handler has not ended: whatever it uses must stay until it does.
    EXPECT_EQ(shutDown.wait_for(200ms), std::future_status::timeout);
    release = true;
    ASSERT_EQ(shutDown.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(shutDown.get(), 1u);
}

class HttpServerRoutesTest : public HttpServerTest {
protected:
    static constexpr std::uint64_t kBodyLimit = 64 * 1024;
    static constexpr std::uint64_t kUploadLimit = 512 * 1024;

    http::Router router;

    HttpServerRoutesTest() {
        router.get(
            "/fail",
            [](const http::HttpRequest&, const http::Router::Params&) -> asio::awaitable<http::HttpResponse> {
                throw core::StateError("boom");
                co_return http::HttpResponse::empty(200);
            });
        auto echoSize = [](const http::HttpRequest& request,
                           const http::Router::Params&) -> asio::awaitable<http::HttpResponse> {
            co_return http::HttpResponse::text(200, std::to_string(request.body.size()));
        };
        router.post("/echo", echoSize);
        router.post("/upload", echoSize);
        router.get(
            "/accents",
            [](const http::HttpRequest&, const http::Router::Params&) -> asio::awaitable<http::HttpResponse> {
                co_return http::HttpResponse::json(200, "{\"name\":\"Hélène\"}");
            });
        router.get(
            "/ascii",
            [](const http::HttpRequest&, const http::Router::Params&) -> asio::awaitable<http::HttpResponse> {
                co_return http::HttpResponse::json(200, "{\"name\":\"Helene\"}");
            });
        router.add(
            "DELETE", "/nothing",
            [](const http::HttpRequest&, const http::Router::Params&) -> asio::awaitable<http::HttpResponse> {
                co_return http::HttpResponse::empty(204);
            });
        router.get(
            "/slow",
            [](const http::HttpRequest&, const http::Router::Params&) -> asio::awaitable<http::HttpResponse> {
                asio::steady_timer wait(co_await asio::this_coro::executor, 700ms);
                co_await wait.async_wait(asio::use_awaitable);
                co_return http::HttpResponse::text(200, "done");
            });
    }

    void serve(http::HttpServerOptions options = {}) {
        options.bodyLimit = kBodyLimit;
        options.largestBodyLimit = kUploadLimit;
        options.bodyLimitFor = [](const http::HttpRequest& request) {
            return request.path == "/upload" ? kUploadLimit : kBodyLimit;
        };
        listen([this](const http::HttpRequest& request) { return router.handle(request); },
               std::move(options));
    }
};

TEST_F(HttpServerRoutesTest, AHandlerThatThrowsIsAnswered500AndItsConnectionClosedWhileTheServerGoesOn) {
    http::HttpServerOptions options;
    // Told on the server's loop; read here once the answer has come, after it was told.
    std::vector<std::string> reported;
    options.onUnexpectedError = [&](const std::string& where, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.push_back(where + ": " + e.what());
        }
    };
    serve(std::move(options));
    test::HttpTestClient client(port);
    auto answer = client.request("GET", "/fail");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "Internal Server Error");
    EXPECT_FALSE(answer.keepAlive);
    EXPECT_TRUE(client.closedByServerWithin(3s));
    EXPECT_EQ(test::HttpTestClient(port).request("GET", "/ascii").status, 200);
    EXPECT_EQ(reported, std::vector<std::string>{"Handling GET /fail: Bad state: boom"});
}

TEST_F(HttpServerRoutesTest, JsonWithCharactersOutsideAsciiGetsCharsetParameter) {
    serve();
    test::HttpTestClient client(port);
    EXPECT_EQ(client.request("GET", "/accents").header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(client.request("GET", "/ascii").header("Content-Type"), "application/json");
}

TEST_F(HttpServerRoutesTest, BodyLimitsAreChosenPerRequestAndAnsweredWith413) {
    serve();
    const std::vector<test::SizedPost> cases = {
        {"/echo", kBodyLimit, std::nullopt, 200},      {"/echo", kBodyLimit + 1, std::nullopt, 413},
        {"/echo", kBodyLimit + 1, 16 * 1024, 413},     {"/upload", 300 * 1024, std::nullopt, 200},
        {"/upload", 300 * 1024, 16 * 1024, 200},       {"/upload", kUploadLimit + 1, std::nullopt, 413},
        {"/upload", kUploadLimit + 1, 16 * 1024, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name());
        test::HttpTestClient client(port);
        client.sendRaw(test::rawRequest("POST", c.target, std::string(c.size, 'x'), c.chunkSize));
        auto answer = client.readResponse();
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer.body, std::to_string(c.size));
        } else {
            EXPECT_EQ(
                answer.body,
                R"({"error":{"code":"INVALID_REQUEST","message":"Request body too large","details":null}})");
            EXPECT_EQ(answer.header("Content-Type"), "application/json");
            EXPECT_FALSE(answer.keepAlive);
        }
    }
}

TEST_F(HttpServerRoutesTest, WithoutAnswersOfTheApplicationABodyTooLargeGetsThePlainStatus) {
    apiRefusals = false;
    serve();
    const std::vector<test::SizedPost> cases = {{"/echo", kBodyLimit + 1, std::nullopt, 413},
                                                {"/echo", kBodyLimit + 1, 1024, 413}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name());
        test::HttpTestClient client(port);
        client.sendRaw(test::rawRequest("POST", c.target, std::string(c.size, 'x'), c.chunkSize));
        auto answer = client.readResponse();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, "Payload Too Large");
        EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    }
}

TEST_F(HttpServerRoutesTest, AnAnswerGivenAtAdmissionReplacesTheHandlersAndNoBodyIsReadForIt) {
    http::HttpServerOptions options;
    options.admission = [](const http::HttpRequest& request) -> std::optional<http::HttpResponse> {
        if (!request.headers.get("X-Refuse")) {
            return std::nullopt;
        }
        return http::HttpResponse::text(401, "refused");
    };
    serve(options);

    // Without a body the connection goes on.
    test::HttpTestClient client(port);
    auto refused = client.request("GET", "/ascii", "", {{"X-Refuse", "1"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "refused");
    EXPECT_EQ(client.request("GET", "/ascii").status, 200);

    // With one, the answer comes before the body is asked for or read (even one beyond the limit),
    // and the connection ends.
    const std::vector<std::string> headers = {
        "Content-Length: 5\r\nExpect: 100-continue",
        "Content-Length: " + std::to_string(kBodyLimit + 1) + "\r\nExpect: 100-continue",
        "Transfer-Encoding: chunked\r\nExpect: 100-continue",
    };
    for (const auto& header : headers) {
        SCOPED_TRACE(header);
        test::HttpTestClient posting(port);
        posting.sendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nX-Refuse: 1\r\n" + header + "\r\n\r\n");
        auto answer = posting.readResponse();
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.body, "refused");
        EXPECT_TRUE(posting.closedByServerWithin(3s));
    }
}

TEST_F(HttpServerRoutesTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
    serve();
    test::HttpTestClient client(port);
    client.sendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.readResponse().status, 100);
    client.sendRaw("hello");
    auto answer = client.readResponse();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "5");
}

TEST_F(HttpServerRoutesTest, KeepAliveConnectionIsClosedWhenIdleAfterARequestLongerThanTheIdleTime) {
    http::HttpServerOptions options;
    options.idleTimeout = 200ms;
    serve(options);
    test::HttpTestClient client(port);
    // The idle check wakes while the handler still runs; the connection must be closed all the same.
    EXPECT_EQ(client.request("GET", "/slow").body, "done");
    EXPECT_TRUE(client.closedByServerWithin(3s));
}

TEST_F(HttpServerRoutesTest, EveryAnswerIsDatedAndThoseWithoutABodyCarryNoLength) {
    serve();
    test::HttpTestClient client(port);
    const auto sent = std::chrono::system_clock::now();
    for (const char* target : {"/ascii", "/nowhere", "/fail"}) {
        SCOPED_TRACE(target);
        test::HttpTestClient fresh(port);
        auto answer = fresh.request("GET", target);
        auto date = answer.header("Date");
        ASSERT_TRUE(date);
        auto seconds = http::parseHttpDate(*date);
        ASSERT_TRUE(seconds) << *date; // IMF-fixdate
        const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
        EXPECT_LE(std::chrono::abs(at - sent), 5s);
    }
    auto deleted = client.request("DELETE", "/nothing");
    EXPECT_EQ(deleted.status, 204);
    EXPECT_FALSE(deleted.header("Content-Length"));
    EXPECT_TRUE(deleted.header("Date"));
    // Nothing stood for a body: the next answer is read whole on the same connection.
    EXPECT_EQ(client.request("GET", "/ascii").body, "{\"name\":\"Helene\"}");
}

TEST_F(HttpServerRoutesTest, OneAddressMayHoldOnlyItsShareOfTheConnections) {
    std::atomic<int> notices{0};
    http::HttpServerOptions options;
    options.connectionsPerAddress = 2;
    options.onAddressLimit = [&](const std::string& address, std::size_t limit, std::size_t) {
        if (address == "127.0.0.1" && limit == 2) {
            ++notices;
        }
    };
    serve(options);
    // A plain socket from `address` (any address of 127/8 is this machine); true when it is served.
    asio::io_context io;
    auto connectFrom = [&](const char* address) {
        tcp::socket socket(io);
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(asio::ip::make_address(address), 0));
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        return socket;
    };
    auto served = [](tcp::socket& socket) {
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(std::string("GET /ascii HTTP/1.1\r\nHost: x\r\n\r\n")), ec);
        asio::streambuf answer;
        asio::read_until(socket, answer, "\r\n\r\n", ec);
        return !ec;
    };
    auto first = connectFrom("127.0.0.1");
    auto second = connectFrom("127.0.0.1");
    EXPECT_TRUE(served(first));
    EXPECT_TRUE(served(second));
    auto third = connectFrom("127.0.0.1");
    EXPECT_FALSE(served(third));
    EXPECT_TRUE(eventually([&] { return notices == 1; }));
    // Another address is not held back, and a place given back is taken again.
    auto elsewhere = connectFrom("127.0.0.2");
    EXPECT_TRUE(served(elsewhere));
    first.close();
    EXPECT_TRUE(eventually([&] {
        auto again = connectFrom("127.0.0.1");
        return served(again);
    }));
    EXPECT_TRUE(served(second));
}

} // namespace
