// Times the image plug-in making the thumbnail (400, quality 75) and the preview (1920, quality 90) of
// each photograph of a folder, through its channel, with one worker thread, one job at a time.
// Usage: derived_images_bench INPUT_DIR OUTPUT_DIR [ROUNDS]
// Writes OUTPUT_DIR/<name>_thumb.jpg and OUTPUT_DIR/<name>_preview.jpg and prints the times.
#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "plugin/pixorel/pixorel_plugin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace orvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Measures elapsed time on the steady clock as fractional milliseconds. Changes to the wall clock
// during a run therefore cannot distort the figures.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sends one "processImage" call on the plugin's channel and blocks until the reply arrives. The
// dimension and quality go as text, e.g. "400" and "75". An error reply prints the source path and
// message and ends the whole program with status 1, so no time is recorded for a failing job.
void processImage(core::BinaryMessenger& messenger, const fs::path& source, const fs::path& output,
                  const char* maxDimension, const char* quality) {
    core::ValueMap args;
    args["sourcePath"] = core::Value(source.string());
    args["outputPath"] = core::Value(output.string());
    args["maxDimension"] = core::Value(maxDimension);
    args["jpegQuality"] = core::Value(quality);
    // A closure that held a std::promise by value would be move-only. Holding it through
    // shared_ptr keeps the reply callback copyable, and the promise lives as long as any copy of
    // it.
    auto promise = std::make_shared<std::promise<core::MethodReply>>();
    auto future = promise->get_future();
    messenger.send(pixorel::PixorelPlugin::kChannelName,
                   core::MethodCall{"processImage", core::Value(std::move(args))},
                   [promise](core::MethodReply reply) { promise->set_value(std::move(reply)); });
    const core::MethodReply reply = future.get();
    if (const auto* error = std::get_if<core::ErrorReply>(&reply)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error->message.c_str());
        std::exit(1);
    }
}

// Takes the vector by value, so sorting leaves the caller's per-photograph order intact for the
// listing main prints. An even count averages the two middle values: {3, 1, 4, 2} sorts to 1, 2,
// 3, 4 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    // An empty input gives 0 rather than dividing by zero.
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INPUT_DIR OUTPUT_DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    const fs::path input = argv[1];
    const fs::path output = argv[2];
    // Three rounds by default. A ROUNDS that atoi reads as 0 or less, including non-numeric text,
    // is raised to 1.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::vector<fs::path> photographs;
    // Lists only the folder's own entries, not subfolders. Only an extension of exactly ".jpg"
    // counts, so ".JPG" or ".jpeg" files are skipped.
    for (const auto& entry : fs::directory_iterator(input)) {
        if (entry.path().extension() == ".jpg") {
            photographs.push_back(entry.path());
        }
    }
    // Sorting by path makes the processing order and the printed listing the same from run to run.
    std::sort(photographs.begin(), photographs.end());
    fs::create_directories(output);

    core::ImageWorkers delivery{1};
    core::ImageWorkers workers{1};
    core::BinaryMessenger messenger;
    pixorel::PixorelPlugin::registerWith(messenger, delivery.executor(), workers.executor());

    // Per photograph, the best round (the least disturbed by the rest of the machine).
    std::vector<double> thumbnail(photographs.size(), 1e300);
    // Starting at 1e300 guarantees the first round's time replaces the initial value through
    // std::min.
    std::vector<double> preview(photographs.size(), 1e300);
    std::vector<double> roundTotals;
    for (int round = 0; round < rounds; ++round) {
        const auto roundStart = Clock::now();
        for (std::size_t i = 0; i < photographs.size(); ++i) {
            const std::string stem = photographs[i].stem().string();
            auto start = Clock::now();
            processImage(messenger, photographs[i], output / (stem + "_thumb.jpg"), "400", "75");
            // std::min keeps each photograph's fastest round.
            thumbnail[i] = std::min(thumbnail[i], millisecondsSince(start));
            start = Clock::now();
            processImage(messenger, photographs[i], output / (stem + "_preview.jpg"), "1920", "90");
            preview[i] = std::min(preview[i], millisecondsSince(start));
        }
        // The round total also includes building the arguments and output paths, so it can exceed
        // the sum of the per-job times.
        roundTotals.push_back(millisecondsSince(roundStart));
    }

    std::vector<double> both(photographs.size());
    for (std::size_t i = 0; i < photographs.size(); ++i) {
        // Adds the best thumbnail and best preview times, which may come from different rounds.
        both[i] = thumbnail[i] + preview[i];
        std::printf("%-28s thumbnail %7.1f ms  preview %7.1f ms\n", photographs[i].filename().c_str(),
                    thumbnail[i], preview[i]);
    }
    std::printf("photographs: %zu, rounds: %d\n", photographs.size(), rounds);
    std::printf("thumbnail per photograph: mean %.1f ms, median %.1f ms\n", mean(thumbnail),
                median(thumbnail));
    std::printf("preview per photograph:   mean %.1f ms, median %.1f ms\n", mean(preview), median(preview));
    std::printf("both per photograph:      mean %.1f ms, median %.1f ms\n", mean(both), median(both));
    for (std::size_t r = 0; r < roundTotals.size(); ++r) {
        std::printf("round %zu: %.1f ms in all, %.1f ms per photograph\n", r + 1, roundTotals[r],
                    roundTotals[r] / static_cast<double>(photographs.size()));
    }
    return 0;
}
