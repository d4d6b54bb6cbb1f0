// What one log record costs on the app loop (capture, frame resolution, formatting, buffering) and
// what writing a full batch of 2000 lines to "main.log" costs. Run by hand on a release build:
//   cmake --preset release -DORVANE_BUILD_BENCH=ON && scripts/build-locked release --target bench_log_records
//   build/release/bench/log_records/bench_log_records
#include "core/errors/errors.h"
#include "features/log/data/repositories/custom_advanced_file_output.h"
#include "features/log/data/repositories/log_repository_impl.h"
#include "features/log/infrastructure/xdg_desktop_opener.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using namespace orvane;

namespace {

fs::path freshFolder() {
    auto dir = fs::temp_directory_path() / ("orvane-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    return dir;
}

// Runs `body` as a task of the loop, as application code does.
template <class F> void onLoop(boost::asio::io_context& io, F body) {
    boost::asio::post(io, body);
    io.restart();
    io.run();
}

void BM_LogInfoRecord(benchmark::State& state) {
    boost::asio::io_context io;
    const auto dir = freshFolder();
    {
        auto repository =
            std::make_shared<log::LogRepositoryImpl>(io, dir, std::make_shared<log::XdgDesktopOpener>());
        onLoop(io, [&] { repository->logInfo("warm-up: loads the debug information once"); });
        onLoop(io, [&] {
            for (auto _ : state) {
                repository->logInfo("[DEBUG] ApiServerService: GET /api/users/u1/patients 200");
            }
        });
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_LogInfoRecord);

void BM_LogExceptionRecord(benchmark::State& state) {
    boost::asio::io_context io;
    const auto dir = freshFolder();
    {
        auto repository =
            std::make_shared<log::LogRepositoryImpl>(io, dir, std::make_shared<log::XdgDesktopOpener>());
        const auto error = std::make_exception_ptr(core::StateError("Patient folder not found: p1"));
        onLoop(io, [&] {
            for (auto _ : state) {
                repository->logException("[DEBUG] PatientRepositoryImpl: Error in getPatientById", error);
            }
        });
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_LogExceptionRecord);

void BM_WriteBatchOf2000Lines(benchmark::State& state) {
    boost::asio::io_context io;
    const auto dir = freshFolder();
    const std::vector<std::string> lines(2000,
                                         "│ [DEBUG] MediaRepositoryImpl: a line of about sixty characters");
    {
        log::CustomAdvancedFileOutput output(io.get_executor(), dir,
                                             &log::LogRepositoryImpl::rotatedLogFileName);
        for (auto _ : state) {
            output.output(lines); // reaches the limit: written at once
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2000 * 64);
    fs::remove_all(dir);
}
BENCHMARK(BM_WriteBatchOf2000Lines);

} // namespace

BENCHMARK_MAIN();
