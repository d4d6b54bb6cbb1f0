// How long MultipartReader takes to read every part of a 256 MiB upload body held whole (the largest
// body the upload route accepts; uploads themselves go through MultipartStreamParser), for a
// photograph-like body and for bodies built to make a naive reader slow: near-misses of the
// delimiter everywhere, a long boundary, a myriad of tiny parts, a myriad of header lines.
// Run by hand on a release build:
//   cmake --preset release -DORVANE_BUILD_BENCH=ON && scripts/build-locked release --target
//   bench_multipart_reader build/release/bench/multipart_reader/bench_multipart_reader
#include "core/http/multipart_reader.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

using orvane::http::MultipartReader;

namespace {

constexpr std::size_t kBodySize = 256ull * 1024 * 1024;

std::string wrapFile(const std::string& boundary, std::string content) {
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"IMG_0001.jpg\"\r\n"
                       "Content-Type: image/jpeg\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// Fills `size` bytes by repeating `unit`.
std::string repeated(const std::string& unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) {
        out += unit;
    }
    return out;
}

void readUpload(benchmark::State& state, const std::string& body, const std::string& boundary) {
    for (auto _ : state) {
        MultipartReader reader(body, boundary);
        while (auto part = reader.next()) {
            benchmark::DoNotOptimize(part);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_PhotographLikeBody(benchmark::State& state) {
    std::string content(kBodySize, '\0');
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
        auto value = random();
        std::memcpy(&content[i], &value, 8);
    }
    const std::string boundary = "dart-http-boundary-Xk2_3aV+Qz9-hYt0L1mPq8w7e6r5T4y3U2i1O";
    readUpload(state, wrapFile(boundary, std::move(content)), boundary);
}
BENCHMARK(BM_PhotographLikeBody)->Unit(benchmark::kMillisecond);

// Every line almost holds the delimiter: only its last character differs.
void BM_DelimiterNearMisses(benchmark::State& state) {
    const std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
    auto nearMiss = "\r\n--" + boundary.substr(0, boundary.size() - 1) + "X";
    readUpload(state, wrapFile(boundary, repeated(nearMiss, kBodySize)), boundary);
}
BENCHMARK(BM_DelimiterNearMisses)->Unit(benchmark::kMillisecond);

// A 4000-character boundary of one repeated letter, and content of that letter: every shift lines
// up with a long partial match.
void BM_LongRepetitiveBoundary(benchmark::State& state) {
    const std::string boundary(4000, 'a');
    readUpload(state, wrapFile(boundary, repeated("\r\n--" + std::string(3999, 'a') + "b", kBodySize)),
               boundary);
}
BENCHMARK(BM_LongRepetitiveBoundary)->Unit(benchmark::kMillisecond);

// The same boundary over content that is one run of its letter, and over dashes and that letter.
void BM_LongBoundaryOverItsLetter(benchmark::State& state) {
    const std::string boundary(4000, 'a');
    readUpload(state, wrapFile(boundary, std::string(kBodySize, 'a')), boundary);
}
BENCHMARK(BM_LongBoundaryOverItsLetter)->Unit(benchmark::kMillisecond);

void BM_LongBoundaryOverDashRuns(benchmark::State& state) {
    const std::string boundary(4000, 'a');
    readUpload(state, wrapFile(boundary, repeated("\n--" + std::string(3000, 'a'), kBodySize)), boundary);
}
BENCHMARK(BM_LongBoundaryOverDashRuns)->Unit(benchmark::kMillisecond);

// As many empty parts as fit.
void BM_TinyParts(benchmark::State& state) {
    auto body = "--b\r\n" + repeated("\r\n--b\r\n", kBodySize) + "\r\n--b--";
    readUpload(state, body, "b");
}
BENCHMARK(BM_TinyParts)->Unit(benchmark::kMillisecond);

// One part whose header section is 256 MiB of short header lines.
void BM_ManyHeaderLines(benchmark::State& state) {
    auto body = "--b\r\n" + repeated("a: b\r\n", kBodySize) +
                "Content-Disposition: form-data; filename=x\r\n\r\nx\r\n--b--";
    readUpload(state, body, "b");
}
BENCHMARK(BM_ManyHeaderLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
