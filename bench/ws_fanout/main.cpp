// WebSocket fan-out: 200 connections of one user, one event; how long until each connection has its
// first copy. The server runs on its own app loop thread, the clients on this thread.
//
//   ws_fanout [connections=200] [rounds=10]
#include "core/async/app_loop.h"
#include "core/services/version_service.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/application/websocket/web_socket_hub.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/api_server/domain/repositories/i_user_stats_repository.h"
#include "features/log/domain/i_log_repository.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace orvane;

namespace {

// Repositories the hub never calls.
struct Unused : log::ILogRepository,
                api::IPatientRepository,
                api::IMediaRepository,
                api::IUserStatsRepository {
    // Throws std::logic_error, so the benchmark stops at once if the server calls a repository it
    // should not need. Being [[noreturn]], it lets the awaitable-returning overrides below end
    // without producing any value.
    [[noreturn]] static void fail() { throw std::logic_error("not used by the benchmark"); }
    // The three logging calls do nothing, so the server can log during the run without failing it.
    void logInfo(const std::string&) override {}
    void logWarning(const std::string&) override {}
    void logException(const std::string&, std::exception_ptr, const core::StackTrace&) override {}
    asio::awaitable<void> openLatestLogFile() override { fail(); }
    asio::awaitable<void> openLogsFolder() override { fail(); }
    asio::awaitable<void> initUser(std::string) override { fail(); }
    asio::awaitable<std::vector<api::PatientEntity>> getAllPatients(std::string) override { fail(); }
    asio::awaitable<std::optional<api::PatientEntity>> getPatientById(std::string, std::string) override {
        fail();
    }
    asio::awaitable<api::PatientEntity> createPatient(std::string, std::string, std::string) override {
        fail();
    }
    asio::awaitable<api::PatientEntity> updatePatient(std::string, std::string, std::string,
                                                      std::string) override {
        fail();
    }
    asio::awaitable<void> deletePatient(std::string, std::string) override { fail(); }
    asio::awaitable<std::int64_t> migratePatientFolders(std::string) override { fail(); }
    asio::awaitable<std::vector<api::MediaEntity>> listMedia(std::string, std::string) override { fail(); }
    asio::awaitable<std::filesystem::path> stagingFolder(std::string, std::string) override { fail(); }
    asio::awaitable<api::MediaEntity> uploadMedia(api::StagedMedia, std::string, std::string, std::string,
                                                  std::string) override {
        fail();
    }
    asio::awaitable<api::MediaEntity> uploadEditedMedia(api::StagedMedia, std::string, std::string,
                                                        std::string) override {
        fail();
    }
    asio::awaitable<void> deleteMedia(std::string, std::string, std::string) override { fail(); }
    asio::awaitable<std::optional<core::FileHandle>> openThumbnail(std::string, std::string,
                                                                   std::string) override {
        fail();
    }
    asio::awaitable<std::optional<core::FileHandle>> openPreview(std::string, std::string,
                                                                 std::string) override {
        fail();
    }
    asio::awaitable<std::optional<core::FileHandle>> openRaw(std::string, std::string, std::string) override {
        fail();
    }
    asio::awaitable<api::UserStats> getUserStats(std::string) override { fail(); }
};

// One WebSocket connection, driven by this thread's io_context. main clears got at the start of
// each round, and firstCopy then holds the time of the first message that arrived in that round.
struct Client {
    explicit Client(asio::io_context& io) : ws(io) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    Clock::time_point firstCopy{};
    bool got = false;
};

// Queues another read after each completed one, so each connection always has a read pending while
// io runs. Each message is thrown away; only the first one in a round is timed and counted in
// arrived. On any error, such as the socket closed at shutdown, the chain stops. client and
// arrived are held by reference, so they must outlive the last pending read.
void readForever(Client& client, std::atomic<int>& arrived) {
    client.ws.async_read(client.buffer, [&client, &arrived](beast::error_code ec, std::size_t) {
        if (ec) {
            return;
        }
        // Empties the buffer after each message so the flat_buffer does not grow with every event.
        client.buffer.consume(client.buffer.size());
        if (!client.got) {
            client.got = true;
            client.firstCopy = Clock::now();
            ++arrived;
        }
        readForever(client, arrived);
    });
}

// Runs fn on the app loop thread and blocks this thread until it returns, through co_spawn with
// use_future. It is used to read server state that lives on the loop.
template <class T> T onLoop(core::AppLoop& loop, std::function<T()> fn) {
    return asio::co_spawn(
               loop.asioExecutor(), [fn]() -> asio::awaitable<T> { co_return fn(); }, asio::use_future)
        .get();
}

// Converts a duration to fractional milliseconds; for example, 1500 µs becomes 1.5.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    // The arguments are positional, with defaults of 200 connections and 10 rounds.
    const int connections = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;

    core::AppLoop loop;
    loop.start();
    Unused unused;
    core::VersionService version("bench", "stable");
    api::ApiServerConfig config;
    config.appLoop = loop.asioExecutor();
    config.port = 0;
    // Later copies would land in the next round; only the first copy is measured.
    config.broadcastDelays = {std::chrono::milliseconds(0), std::chrono::hours(1), std::chrono::hours(1)};
    // The one Unused object serves as the log, patient, media and stats repository.
    auto service = std::make_unique<api::ApiServerService>(unused, unused, unused, unused, version, config);
    // Starts the server on the app loop and blocks until start completes; a start failure is
    // rethrown here.
    asio::co_spawn(loop.asioExecutor(), service->start(), asio::use_future).get();
    // config.port 0 asks the system for a free port, and the port actually bound is read back on
    // the loop.
    const auto port = onLoop<std::uint16_t>(loop, [&] { return service->boundPort(); });

    asio::io_context io;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < connections; ++i) {
        auto client = std::make_unique<Client>(io);
        // The connect and the handshake are synchronous and run one connection after another,
        // while io is not yet running.
        client->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        client->ws.handshake("127.0.0.1", "/api/ws?userId=bench");
        clients.push_back(std::move(client));
    }
    // A finished handshake on the client side does not prove the hub has registered the
    // connection. The hub's count is polled every 5 ms until it has all of them, so the first
    // broadcast cannot miss late connections.
    while (onLoop<std::size_t>(loop, [&] { return service->webSocketHub().connectionCount("bench"); }) <
           static_cast<std::size_t>(connections)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<double> lastPerRound;
    std::vector<double> all;
    // Incremented only by read handlers, which io runs on this thread.
    std::atomic<int> arrived = 0;
    for (auto& client : clients) {
        // The reads are started once here and keep themselves going across all the rounds.
        readForever(*client, arrived);
    }
    for (int round = 0; round < rounds; ++round) {
        // Reset before the event is posted, so a copy counted in this round cannot belong to an
        // earlier one.
        arrived = 0;
        for (auto& client : clients) {
            client->got = false;
        }
        std::promise<Clock::time_point> sentAt;
        // Builds and sends the event on the app loop. t0 is taken just before broadcastEvent, so
        // each time measured covers the hub's fan-out, the socket, and the client's read.
        asio::post(loop.asioExecutor(), [&] {
            api::WebSocketEventEntity event;
            event.type = "patient_created";
            event.userId = "bench";
            event.patient = api::PatientEntity{"p1", "Hélène", "Martin", {}, 0};
            event.deviceId = "tab 1";
            sentAt.set_value(Clock::now());
            service->webSocketHub().broadcastEvent(event, "bench");
        });
        // Blocks until the loop has taken t0.
        Clock::time_point t0 = sentAt.get_future().get();
        // io may have stopped because it ran out of work in the previous round, and run_one_for
        // does nothing until the stop is cleared with restart.
        io.restart();
        auto deadline = Clock::now() + std::chrono::seconds(10);
        // Runs read handlers in 100 ms slices until every connection has its copy or 10 seconds
        // have passed.
        while (arrived < connections && Clock::now() < deadline) {
            io.run_one_for(std::chrono::milliseconds(100));
        }
        // If any connection is missing its copy, the program exits with code 1 and prints no
        // statistics.
        if (arrived < connections) {
            std::fprintf(stderr, "round %d: only %d of %d connections got the event\n", round, arrived.load(),
                         connections);
            return 1;
        }
        double last = 0;
        for (auto& client : clients) {
            // This is the latency of one connection. last keeps the slowest connection of the
            // round, which is the time until every connection had the event.
            double d = ms(client->firstCopy - t0);
            all.push_back(d);
            last = std::max(last, d);
        }
        lastPerRound.push_back(last);
        // Pauses 50 ms between rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Percentiles are taken by index into the sorted vectors. With 200 connections and 10 rounds
    // there are 2000 values, so the median is all[1000], p99 is all[1980], and the maximum is the
    // last value.
    std::sort(all.begin(), all.end());
    std::sort(lastPerRound.begin(), lastPerRound.end());
    std::printf("%d connections, %d rounds\n", connections, rounds);
    std::printf("first copy, all connections: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                all[all.size() / 2], all[all.size() * 99 / 100], all.back());
    std::printf(
        "time until the last connection had it, per round: median %.2f ms, worst %.2f ms (goal < 50 ms)\n",
        lastPerRound[lastPerRound.size() / 2], lastPerRound.back());

    // Closing the sockets makes the pending reads complete with an error, which ends each
    // readForever chain. poll then runs those handlers while the clients still exist.
    for (auto& client : clients) {
        client->ws.next_layer().close();
    }
    io.restart();
    io.poll();
    // Stops the server on the loop, then destroys it on the loop thread through onLoop.
    asio::co_spawn(loop.asioExecutor(), service->stop(), asio::use_future).get();
    onLoop<int>(loop, [&] {
        service.reset();
        return 0;
    });
    // The clients are released only after their reads have finished, and the loop is stopped last.
    clients.clear();
    loop.stop();
    return 0;
}
