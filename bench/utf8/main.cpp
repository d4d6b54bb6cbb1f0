// How fast the UTF-8 check and repair run on what the server writes into JSON: short file names and
// kilobytes of listings, in ASCII, in French (accented letters), and in Latin-1 that needs repairs;
// next to a plain copy of the same bytes, which is what valid text costs at the least.
// Run by hand on a release build:
//   cmake --preset release -DORVANE_BUILD_BENCH=ON && scripts/build-locked release --target bench_utf8
//   build/release/bench/utf8/bench_utf8
#include "core/text/utf8.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// `unit` repeated to `size` bytes, cut at a character boundary.
std::string text(const std::string& unit, std::size_t size) {
    std::string out;
    while (out.size() < size) {
        out += unit;
    }
    return std::string(orvane::core::utf8Prefix(out, size));
}

const std::string kAsciiName = "IMG_0042_1700000000000.jpg";
const std::string kFrenchName = "Éloïse Müller — séance de février_1700000000000.jpg";
std::string input(int kind, std::size_t size) {
    switch (kind) {
    case 0:
        return text("{\"id\":\"IMG_0042_1700000000000.jpg\",\"mimeType\":\"image/jpeg\",\"size\":4213},",
                    size);
    case 1:
        return text("{\"firstName\":\"Éloïse\",\"lastName\":\"Müller\",\"note\":\"séance de février\"},",
                    size);
    default:
        return text("{\"id\":\"\xe9t\xe9 \xe0 la plage.jpg\"},", size); // Latin-1
    }
}

void BM_Copy(benchmark::State& state) {
    const auto bytes = input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        std::string copy(bytes);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_IsValidUtf8(benchmark::State& state) {
    const auto bytes = input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::core::isValidUtf8(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ToValidUtf8(benchmark::State& state) {
    const auto bytes = input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        auto repaired = orvane::core::toValidUtf8(bytes);
        benchmark::DoNotOptimize(repaired.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_NameIsValidUtf8(benchmark::State& state) {
    const std::string& name = state.range(0) == 0 ? kAsciiName : kFrenchName;
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::core::isValidUtf8(name));
    }
}

// Kinds: 0 ASCII, 1 French, 2 Latin-1; sizes: one record, a listing of some 50 media, a large one.
void kinds(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1, 2}) {
        for (int size : {64, 4096, 1 << 20}) {
            b->Args({kind, size});
        }
    }
}

} // namespace

BENCHMARK(BM_Copy)->Apply(kinds);
BENCHMARK(BM_IsValidUtf8)->Apply(kinds);
BENCHMARK(BM_ToValidUtf8)->Apply(kinds);
BENCHMARK(BM_NameIsValidUtf8)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
