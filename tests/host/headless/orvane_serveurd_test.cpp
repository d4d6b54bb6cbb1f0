// End-to-end: runs the real orvane-serveurd program with its own home folder, talks to it over
// loopback and stops it with SIGTERM.
#include "support/http_test_client.h"
#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

std::uint16_t freePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("0.0.0.0"), 0});
    return probe.local_endpoint().port();
}

// One run of the program with stdout and stderr captured through pipes.
class Daemon {
public:
    Daemon(const TempDir& home, std::vector<std::string> arguments) {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);

        std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                        "XDG_CACHE_HOME=" + (home / ".cache").string()};
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            if (entry.rfind("ASAN_", 0) == 0 || entry.rfind("UBSAN_", 0) == 0 ||
                entry.rfind("PATH=", 0) == 0) {
                env.push_back(entry);
            }
        }
        arguments.insert(arguments.begin(), ORVANE_SERVEURD_PATH);
        std::vector<char*> argv;
        for (auto& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, ORVANE_SERVEURD_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("could not start " + std::string(ORVANE_SERVEURD_PATH));
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~Daemon() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // Reads standard output until a whole line arrives or the time is up.
    std::string readLine(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (outText_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pump(out_, outText_, 50);
            if (exitedNow()) {
                pump(out_, outText_, 0);
                break;
            }
        }
        auto end = outText_.find('\n');
        std::string line = outText_.substr(0, end);
        outText_.erase(0, end == std::string::npos ? outText_.size() : end + 1);
        return line;
    }

    void signal(int number) { kill(pid_, number); }

    // The exit code, or -1 when the program did not exit normally in time.
    int waitForExit(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exitedNow() && std::chrono::steady_clock::now() < deadline) {
            pump(err_, errText_, 20);
        }
        pump(err_, errText_, 0);
        if (!exited_) {
            return -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    const std::string& errorOutput() const { return errText_; }

private:
    bool exitedNow() {
        if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
        }
        return exited_;
    }

    static void pump(int fd, std::string& into, int waitMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) > 0) {
            char chunk[4096];
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n > 0) {
                into.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string outText_;
    std::string errText_;
};

TEST(OrvaneServeurdTest, ServesStatusAndStopsCleanlyOnSigterm) {
    TempDir home;
    std::filesystem::create_directories(home / "photos");
    std::uint16_t port = freePort();
    Daemon daemon(home, {"--source-folder", (home / "photos").string(), "--port", std::to_string(port)});

    std::string line = daemon.readLine(30s);
    if (line.empty()) {
        daemon.waitForExit(5s);
    }
    ASSERT_EQ(line, "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) +
                        ", source folder " + (home / "photos").string())
        << daemon.errorOutput();
    EXPECT_TRUE(std::filesystem::is_directory(home / "photos"));

    HttpTestClient client(port);
    TestResponse response = client.request("GET", "/api/status");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"status":"ok"})");

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(20s), 0) << daemon.errorOutput();
    EXPECT_NE(daemon.errorOutput().find("[DEBUG] ApiServerService: Server stopped"), std::string::npos)
        << daemon.errorOutput();
}

TEST(OrvaneServeurdTest, StartingRepairsWhatACrashLeftInTheSourceFolder) {
    TempDir home;
    const std::filesystem::path patient = home / "photos" / "user_1" / "Jean Dupont patient_a";
    const std::filesystem::path photograph = patient / "medias" / "Canon_40D_1212159361000.jpg";
    const std::filesystem::path leftover =
        patient / "medias" / ".Canon_40D_1212159361000.jpg.0123456789ab.tmp";
    std::filesystem::create_directories(patient / "medias");
    std::filesystem::copy_file(std::filesystem::path(ORVANE_SAMPLES_DIR) / "Canon_40D.jpg", photograph);
    writeFile(leftover, "half a photograph");
    for (const auto& file : {photograph, leftover}) {
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - 2min);
    }
    std::uint16_t port = freePort();
    Daemon daemon(home, {"--source-folder", (home / "photos").string(), "--port", std::to_string(port)});
    ASSERT_EQ(daemon.readLine(30s), "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) +
                                        ", source folder " + (home / "photos").string());

    const std::filesystem::path thumbnail = patient / "thumb" / "Canon_40D_1212159361000_thumb.jpg";
    const std::filesystem::path preview = patient / "preview" / "Canon_40D_1212159361000_preview.jpg";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(std::filesystem::exists(preview) && !std::filesystem::exists(leftover)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(thumbnail));
    EXPECT_TRUE(std::filesystem::is_regular_file(preview));
    EXPECT_FALSE(std::filesystem::exists(leftover));

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(20s), 0) << daemon.errorOutput();
    EXPECT_NE(
        daemon.errorOutput().find("[DEBUG] StartupRepairService: Repair of " + (home / "photos").string() +
                                  " finished: 1 temporary files removed, 2 derived images made, 0 failed"),
        std::string::npos)
        << daemon.errorOutput();
}

TEST(OrvaneServeurdTest, PortInUseIsReportedOnStandardErrorWithNonZeroExit) {
    TempDir home;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("0.0.0.0"), 0});
    std::uint16_t port = taken.local_endpoint().port();
    Daemon daemon(home, {"--port", std::to_string(port)});

    int code = daemon.waitForExit(30s);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_NE(daemon.errorOutput().find("orvane-serveurd: "), std::string::npos);
    EXPECT_NE(daemon.errorOutput().find("in use"), std::string::npos) << daemon.errorOutput();
    EXPECT_TRUE(std::filesystem::is_directory(home / "Orvane")); // the default source folder
}

// Runs the program on a free port until its start-up line, and gives that line.
std::string startUpLine(Daemon& daemon) {
    std::string line = daemon.readLine(30s);
    if (line.empty()) {
        daemon.waitForExit(5s);
    }
    return line;
}

void stop(Daemon& daemon) {
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(20s), 0) << daemon.errorOutput();
}

TEST(OrvaneServeurdTest, WithoutSourceFolderTheStoredChoiceIsServedAndNeverReplaced) {
    TempDir home;
    const auto chosen = home / "practice photos";
    const auto listening = [](std::uint16_t port, const std::filesystem::path& folder) {
        return "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) + ", source folder " +
               folder.string();
    };
    std::filesystem::create_directories(chosen);
    {
        std::uint16_t port = freePort();
        Daemon daemon(home, {"--source-folder", chosen.string(), "--port", std::to_string(port)});
        ASSERT_EQ(startUpLine(daemon), listening(port, chosen)) << daemon.errorOutput();
        stop(daemon);
    }
    // Started again without the option (as by hand, or after the desktop program chose the folder):
    // the stored folder is served and stays stored; no ~/Orvane is made.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::uint16_t port = freePort();
        Daemon daemon(home, {"--port", std::to_string(port)});
        ASSERT_EQ(startUpLine(daemon), listening(port, chosen)) << daemon.errorOutput();
        HttpTestClient client(port);
        EXPECT_EQ(client.request("POST", "/api/users/u" + std::to_string(run)).status, 201);
        EXPECT_TRUE(std::filesystem::is_directory(chosen / ("user_u" + std::to_string(run))));
        EXPECT_FALSE(std::filesystem::exists(home / "Orvane"));
        stop(daemon);
    }

    // A stored folder that is gone (a disk not mounted) is served all the same and never made again:
    // the start-up says so, and requests fail.
    std::filesystem::remove_all(chosen);
    std::uint16_t port = freePort();
    Daemon daemon(home, {"--port", std::to_string(port)});
    ASSERT_EQ(startUpLine(daemon), listening(port, chosen)) << daemon.errorOutput();
    HttpTestClient client(port);
    EXPECT_EQ(client.request("POST", "/api/users/u").status, 500);
    EXPECT_FALSE(std::filesystem::exists(chosen));
    EXPECT_FALSE(std::filesystem::exists(home / "Orvane"));
    stop(daemon);
    EXPECT_NE(daemon.errorOutput().find("the source folder " + chosen.string() + " is missing"),
              std::string::npos)
        << daemon.errorOutput();
}

TEST(OrvaneServeurdTest, AGivenSourceFolderThatIsMissingIsNeverMadeAndTheStartFails) {
    // A share or disk that is not mounted yet: nothing may be written under its mount point.
    TempDir home;
    const auto unmounted = home / "mnt" / "photos";
    Daemon daemon(home, {"--source-folder", unmounted.string(), "--port", std::to_string(freePort())});
    EXPECT_EQ(daemon.waitForExit(20s), 1);
    EXPECT_NE(daemon.errorOutput().find("orvane-serveurd: the source folder " + unmounted.string() +
                                        " does not exist; create it or mount it first"),
              std::string::npos)
        << daemon.errorOutput();
    EXPECT_FALSE(std::filesystem::exists(home / "mnt"));
    EXPECT_FALSE(std::filesystem::exists(home / "Orvane"));
}

TEST(OrvaneServeurdTest, WithNothingStoredTheDefaultFolderIsMadeServedAndStored) {
    TempDir home;
    const auto standard = home / "Orvane";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::uint16_t port = freePort();
        Daemon daemon(home, {"--port", std::to_string(port)});
        ASSERT_EQ(startUpLine(daemon), "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) +
                                           ", source folder " + standard.string())
            << daemon.errorOutput();
        EXPECT_TRUE(std::filesystem::is_directory(standard));
        HttpTestClient client(port);
        EXPECT_EQ(client.request("POST", "/api/users/u").status, 201);
        EXPECT_TRUE(std::filesystem::is_directory(standard / "user_u"));
        stop(daemon);
        // Stored as the choice, which the desktop program then shares.
        EXPECT_NE(readFile(home / ".config" / "Orvane" / "Orvane Serveur.conf").find(standard.string()),
                  std::string::npos);
    }
}

TEST(OrvaneServeurdTest, BadArgumentsAreRefused) {
    TempDir home;
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--port", "99999"}, std::vector<std::string>{"--port"},
          std::vector<std::string>{"--colour", "blue"}}) {
        Daemon daemon(home, arguments);
        EXPECT_EQ(daemon.waitForExit(10s), 2);
        EXPECT_NE(daemon.errorOutput().find("usage: orvane-serveurd"), std::string::npos);
    }
}

} // namespace
