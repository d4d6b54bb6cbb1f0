// Uploads against a running orvane-serveurd over loopback HTTP, as a client device sends them:
//  1. 50 photographs one after another (a 12-megapixel camera JPEG, a new file name each time), thumbnail
//     and preview generation included; reports uploads per second and the time per upload.
//  2. The peak memory cost of one 50 MB upload: the server's VmHWM before and after, on a fresh server,
//     for a 50 MB JPEG of small dimensions (the body alone) and one of 12 megapixels (body and decoding).
// Run by hand on a release build:
//   cmake --preset release -DORVANE_BUILD_BENCH=ON && scripts/build-locked release --target bench_upload
//   build/release/bench/upload/bench_upload [count]
#include "core/storage/storage_layout.h"
#include "features/api_server/data/repositories/patient_repository_impl.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// The current process environment, copied into the server's environment with its home variables
// replaced.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

const std::string kPatientId = "6a0c2f9e-3c1d-4b7a-9d2e-5f8b1c0a7e42";

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A free loopback port (bound, read, released).
std::uint16_t freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// A source folder with one user and one patient, as the patient endpoints would leave it.
fs::path makeSourceFolder() {
    // The server's log file and its home folder are siblings of this folder, named with ".log" and
    // ".home" suffixes. The cleanup code removes all three.
    auto source =
        fs::temp_directory_path() / ("orvane-bench-upload-" + std::to_string(std::random_device{}()));
    // The folder name comes from the storage layout's own formatter, so the server finds the
    // patient by kPatientId.
    auto patient =
        source / "user_bench" /
        orvane::core::storage::StorageLayout::formatPatientFolderName(kPatientId, "Bench", "Patient");
    fs::create_directories(patient);
    std::ofstream(patient / "_patient_info.json")
        << orvane::api::PatientRepositoryImpl::encodePatientInfo("Bench", "Patient");
    return source;
}

// Starts orvane-serveurd as a child process. The destructor sends SIGTERM and waits for it to
// exit, so the server is stopped before the enclosing scope goes on to remove its folders.
class Server {
public:
    Server(const fs::path& source, std::uint16_t port) : port_(port) {
        std::string portText = std::to_string(port);
        std::string sourceText = source.string();
        // The entries point into portText and sourceText, which live until the constructor
        // returns, past the posix_spawn call that reads them.
        std::vector<char*> argv = {const_cast<char*>(ORVANE_SERVEURD_PATH),
                                   const_cast<char*>("--source-folder"),
                                   sourceText.data(),
                                   const_cast<char*>("--port"),
                                   portText.data(),
                                   nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The log is mirrored to standard error; keep it out of the figures.
        posix_spawn_file_actions_addopen(&actions, 2, (source.string() + ".log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptor 1 (standard output) is discarded.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // A home of its own: the server stores the source folder in its preferences, which must not
        // be the preferences of whoever runs the benchmark.
        std::vector<std::string> environment;
        // Copies every variable except HOME, XDG_CONFIG_HOME and XDG_DATA_HOME, which are added
        // again below pointing inside the ".home" folder.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            std::string entry = *variable;
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
                entry.rfind("XDG_DATA_HOME=", 0) != 0) {
                environment.push_back(std::move(entry));
            }
        }
        auto home = source.string() + ".home";
        environment.push_back("HOME=" + home);
        environment.push_back("XDG_CONFIG_HOME=" + home + "/.config");
        environment.push_back("XDG_DATA_HOME=" + home + "/.local/share");
        // Pointers into `environment` are taken only after it stops growing, since a later
        // push_back could move the strings and leave them dangling.
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, ORVANE_SERVEURD_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("cannot start orvane-serveurd");
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Server() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

    // Peak resident set size so far, in bytes.
    std::size_t peakRss() const {
        // VmHWM is reported in kB, e.g. "VmHWM:   123456 kB". stoull skips the leading spaces and
        // stops at the space before "kB", giving 123456 * 1024 bytes. Returns 0 when no such line
        // is read.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::stoull(line.substr(6)) * 1024;
            }
        }
        return 0;
    }

private:
    pid_t pid_ = 0;
    std::uint16_t port_;
};

// Keeps one loopback connection open and sends requests over it one at a time, each answered
// before the next. The constructor throws when nothing listens on the port.
class Client {
public:
    explicit Client(std::uint16_t port) : stream_(io_) {
        stream_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    http::response<http::string_body> send(http::verb method, const std::string& target,
                                           std::string body = {}, const std::string& contentType = {}) {
        // 11 is Beast's encoding of HTTP/1.1.
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, "127.0.0.1");
        if (!contentType.empty()) {
            request.set(http::field::content_type, contentType);
        }
        request.body() = std::move(body);
        // prepare_payload sets Content-Length from the body.
        request.prepare_payload();
        http::write(stream_, request);
        http::response<http::string_body> response;
        beast::flat_buffer buffer;
        http::read(stream_, buffer, response);
        return response;
    }

private:
    asio::io_context io_;
    beast::tcp_stream stream_;
};

// Polls /api/status every 50 ms for up to 20 seconds, with a fresh connection each attempt.
// Refused connections and read errors are swallowed and retried; any answer other than 200 also
// retries.
bool waitUntilServing(std::uint16_t port) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        try {
            Client client(port);
            if (client.send(http::verb::get, "/api/status").result_int() == 200) {
                return true;
            }
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Wraps the bytes as a single "file" part with the given file name. The 512 extra bytes reserved
// cover the framing.
std::string multipart(const std::string& fileName, const std::string& bytes) {
    std::string body;
    body.reserve(bytes.size() + 512);
    body += "--BenchBoundary7MA4YWxkTrZu0gW\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            fileName + "\"\r\nContent-Type: image/jpeg\r\n\r\n";
    body += bytes;
    body += "\r\n--BenchBoundary7MA4YWxkTrZu0gW--\r\n";
    return body;
}
// Must name the same boundary that multipart writes.
const std::string kContentType = "multipart/form-data; boundary=BenchBoundary7MA4YWxkTrZu0gW";
const std::string kUploadTarget = "/api/users/bench/patients/" + kPatientId + "/medias";

// `jpeg` grown to `size` bytes by application segments (APP15) right after its start marker: decoders
// skip them, so the picture and its cost of decoding stay those of the original.
std::string paddedJpeg(const std::string& jpeg, std::size_t size) {
    // Keeps the first two bytes, then adds segments until the output plus the remaining bytes
    // reaches `size`. Each segment is two marker bytes, a big-endian length that counts its own
    // two bytes, and length - 2 zeros, so it adds length + 2 bytes. With 10 bytes of room, length
    // is 8 and the fit is exact. With 1 byte of room, length is max(1, 4) - 2 = 2, so the result
    // overshoots by 3. With 70000 bytes of room, length is capped at 65535.
    std::string out = jpeg.substr(0, 2);
    while (out.size() + jpeg.size() - 2 < size) {
        std::size_t room = size - (out.size() + jpeg.size() - 2);
        std::size_t length = std::min<std::size_t>(65535, std::max<std::size_t>(room, 4) - 2);
        out += '\xff';
        out += '\xef';
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xff);
        out.append(length - 2, '\0');
    }
    out += jpeg.substr(2);
    return out;
}

// Uploads `count` photographs over one connection, one after another. Building each body is
// outside the timed span, and each time runs from sending to a full response. Any answer other
// than 200 aborts the run.
void uploadRun(int count) {
    const std::string photo = readWhole(ORVANE_BENCH_PHOTO);
    auto source = makeSourceFolder();
    {
        Server server(source, freePort());
        if (!waitUntilServing(server.port())) {
            throw std::runtime_error("orvane-serveurd did not start");
        }
        Client client(server.port());
        std::vector<double> milliseconds;
        auto started = Clock::now();
        for (int i = 0; i < count; ++i) {
            // A different file name each time, so no upload repeats an earlier one.
            auto body = multipart("IMG_" + std::to_string(1000 + i) + ".jpg", photo);
            auto before = Clock::now();
            auto response = client.send(http::verb::post, kUploadTarget, std::move(body), kContentType);
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            if (response.result_int() != 200) {
                throw std::runtime_error("upload answered " + std::to_string(response.result_int()) + ": " +
                                         response.body());
            }
        }
        double total = std::chrono::duration<double>(Clock::now() - started).count();
        // Sorting gives the median (upper middle for an even count) and the maximum as the last
        // element.
        std::sort(milliseconds.begin(), milliseconds.end());
        double sum = 0;
        for (double m : milliseconds) {
            sum += m;
        }
        std::printf("%d uploads of %.2f MB (%s): %.2f uploads/s, mean %.1f ms, median %.1f ms, max %.1f ms\n",
                    count, photo.size() / 1e6, fs::path(ORVANE_BENCH_PHOTO).filename().c_str(), count / total,
                    sum / count, milliseconds[milliseconds.size() / 2], milliseconds.back());
    }
    // Runs after the scope has closed, so the server has already been stopped and waited for.
    fs::remove_all(source);
    fs::remove(source.string() + ".log");
    fs::remove_all(source.string() + ".home");
}

// Measures one 50 MB upload against a fresh server per label. This keeps the peak from earlier
// uploads out of the baseline. The baseline is read 300 ms after the first successful status
// answer.
void memoryRun(const char* label, const std::string& jpeg) {
    const std::size_t bodySize = 50'000'000;
    auto padded = paddedJpeg(jpeg, bodySize);
    auto source = makeSourceFolder();
    {
        Server server(source, freePort());
        if (!waitUntilServing(server.port())) {
            throw std::runtime_error("orvane-serveurd did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto before = server.peakRss();
        Client client(server.port());
        auto response =
            client.send(http::verb::post, kUploadTarget, multipart("big.jpg", padded), kContentType);
        if (response.result_int() != 200) {
            throw std::runtime_error("big upload answered " + std::to_string(response.result_int()) + ": " +
                                     response.body());
        }
        // VmHWM only ever rises, so after - before is how far this upload pushed the peak, and 0
        // when it stayed below the earlier peak.
        auto after = server.peakRss();
        double growth = static_cast<double>(after - before);
        // The growth is divided by the padded body size: a 100 MB rise for a 50 MB body prints
        // 2.00.
        std::printf("50 MB upload, %s: VmHWM %.1f MB -> %.1f MB, +%.1f MB = %.2f x the body (goal <= 2.5)\n",
                    label, before / 1e6, after / 1e6, growth / 1e6, growth / padded.size());
    }
    fs::remove_all(source);
    fs::remove(source.string() + ".log");
    fs::remove_all(source.string() + ".home");
}

} // namespace

int main(int argc, char** argv) {
    // 50 uploads by default; the count is read with atoi.
    int count = argc > 1 ? std::atoi(argv[1]) : 50;
    try {
        // The throughput run comes first, then the two memory runs, each on its own server. The
        // first failure skips the rest.
        uploadRun(count);
        memoryRun("small picture (body only)", readWhole(ORVANE_BENCH_SMALL_PHOTO));
        memoryRun("12-megapixel picture (body and decoding)", readWhole(ORVANE_BENCH_PHOTO));
    } catch (const std::exception& e) {
        // Any failure prints its message and ends with status 1.
        std::cerr << "bench_upload: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
