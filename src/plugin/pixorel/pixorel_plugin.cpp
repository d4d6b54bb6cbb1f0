/*
 * Reads a "processImage" call into an ImageJob on the delivery executor, posts it to the worker
 * executor, and answers from the worker with the runner's path or an error text. registerWith
 * makes one shared plug-in and, in the first overload, one DecodeCache captured by every job's
 * runner. process turns the compression factor into a JPEG quality from 1 to 100 and has
 * ThumbnailRenderer write the file. parseInt reads the numeric arguments from an integer, a double
 * or decimal text.
 */
#include "plugin/pixorel/pixorel_plugin.h"

#include "core/async/image_workers.h"
#include "plugin/pixorel/pixorel_error.h"
#include "plugin/pixorel/thumbnail_renderer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

namespace orvane::pixorel {

namespace {

// Fallbacks used when an argument is unreadable; the quality default also applies when jpegQuality
// is absent.
constexpr std::int64_t kDefaultMaxDimension = 1920;
constexpr std::int64_t kDefaultQuality = 90;

// Null when the key is absent or holds a non-string; the pointer refers into the map.
const std::string* textAt(const core::ValueMap& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get<std::string>();
}

// Quality 90 gives 0.9 and 250 gives 1.0; 1 is read as full quality (1.0), while 0 and negatives
// give the lowest factor, 0.01.
double compressionFactorFor(std::int64_t quality) {
    if (quality >= 2) {
        return std::clamp(static_cast<double>(quality) / 100.0, 0.01, 1.0);
    }
    return quality == 1 ? 1.0 : 0.01;
}

// The text of the answer for a failed job: the fixed texts of the plug-in's own errors, the operating
// system's description for file-system failures.
std::string describeFailure(const std::exception_ptr& error) {
    try {
        // Rethrowing lets the catch clauses sort the failure by type. The system_error clause
        // comes before std::exception, so file-system failures report code().message() rather than
        // what(). Memory exhaustion reports the render-failure text.
        std::rethrow_exception(error);
    } catch (const PixorelError& e) {
        return e.what();
    } catch (const std::system_error& e) {
        return e.code().message();
    } catch (const std::bad_alloc&) {
        return PixorelError(PixorelError::Code::renderFailed).what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

void PixorelPlugin::registerWith(core::BinaryMessenger& messenger, core::IExecutor& deliveryExecutor,
                                 core::ImageWorkerExecutor& workers) {
    // One cache per registration; the runner holds it through shared_ptr, so it lives as long as
    // the handler.
    auto cache = std::make_shared<DecodeCache>(workers.decodeBudget());
    registerWith(messenger, deliveryExecutor, workers,
                 [cache](const ImageJob& job) { return process(job, *cache); });
}

void PixorelPlugin::registerWith(core::BinaryMessenger& messenger, core::IExecutor& deliveryExecutor,
                                 core::IExecutor& workers, JobRunner runner) {
    // The handler lambda holds the plug-in through shared_ptr, keeping it alive while the
    // messenger keeps the handler.
    auto plugin = std::make_shared<PixorelPlugin>(workers, std::move(runner));
    messenger.setMethodCallHandler(kChannelName, &deliveryExecutor,
                                   [plugin](const core::MethodCall& call, core::MethodResult result) {
                                       plugin->handleMethodCall(call, std::move(result));
                                   });
}

PixorelPlugin::PixorelPlugin(core::IExecutor& workers, JobRunner runner)
    : workers_(workers), runner_(std::move(runner)) {}

void PixorelPlugin::handleMethodCall(const core::MethodCall& call, core::MethodResult result) {
    if (call.method != "processImage") {
        result.notImplemented();
        return;
    }
    const auto* args = call.arguments.get<core::ValueMap>();
    if (!args) {
        result.error("invalid_args", "Arguments manquants");
        return;
    }
    const std::string* sourcePath = textAt(*args, "sourcePath");
    const std::string* outputPath = textAt(*args, "outputPath");
    // maxDimension is required as a string; a numeric value makes textAt return null, and the call
    // is rejected.
    const std::string* maxDimensionText = textAt(*args, "maxDimension");
    if (!sourcePath || !outputPath || !maxDimensionText) {
        result.error("invalid_args", "Paramètres requis absents");
        return;
    }

    ImageJob job;
    job.sourcePath = *sourcePath;
    job.outputPath = *outputPath;
    // Unreadable text such as "abc" falls back to 1920, and anything below 1 becomes 1: "0" and
    // "-5" both give 1.
    job.maxDimension =
        std::max<std::int64_t>(1, parseInt(core::Value(*maxDimensionText)).value_or(kDefaultMaxDimension));
    std::int64_t quality = kDefaultQuality;
    // jpegQuality is optional and may be an integer, a double or text; an unreadable value gives
    // 90.
    if (auto it = args->find("jpegQuality"); it != args->end()) {
        quality = parseInt(it->second).value_or(kDefaultQuality);
    }
    job.compressionFactor = compressionFactorFor(quality);

    // The runner, the job and the result are moved into the task, so they outlive this call. The
    // result is answered only from the worker.
    workers_.post([runner = runner_, job = std::move(job), result = std::move(result)]() mutable {
        std::string written;
        try {
            written = runner(job);
        } catch (...) {
            result.error("native_error", describeFailure(std::current_exception()));
            return;
        }
        result.success(core::Value(std::move(written)));
    });
}

std::string PixorelPlugin::process(const ImageJob& job, core::MemoryBudget& decodeBudget) {
    return process(job, ThumbnailRenderer(decodeBudget));
}

std::string PixorelPlugin::process(const ImageJob& job, DecodeCache& cache) {
    return process(job, ThumbnailRenderer(cache));
}

std::string PixorelPlugin::process(const ImageJob& job, const ThumbnailRenderer& renderer) {
    // Clamped again because a job may come in with any factor: 0.9 gives quality 90, while 0.004
    // is raised to 0.01 and gives 1.
    const double factor = std::clamp(job.compressionFactor, 0.01, 1.0);
    const int quality = std::clamp(static_cast<int>(std::lround(factor * 100.0)), 1, 100);
    const std::filesystem::path output(job.outputPath);
    renderer.render(job.sourcePath, output, job.maxDimension, quality);
    // A relative output path is made absolute against the process's current directory.
    return output.is_absolute() ? job.outputPath : std::filesystem::absolute(output).string();
}

std::optional<std::int64_t> PixorelPlugin::parseInt(const core::Value& value) {
    if (const auto* number = value.get<std::int64_t>()) {
        return *number;
    }
    if (const auto* real = value.get<double>()) {
        // Cut towards zero; a value with no 64-bit integer part (NaN, infinite, too large) does not read.
        const double whole = std::trunc(*real);
        // The bounds are -2^63 (included) and 2^63 (excluded), both exact in a double. For
        // example, 3.9 reads as 3 and -3.9 as -3.
        if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(whole);
    }
    const auto* text = value.get<std::string>();
    if (!text || text->empty()) {
        return std::nullopt;
    }
    const char* begin = text->data();
    const char* end = begin + text->size();
    // from_chars takes a leading "-" but not a "+"; a "+" is allowed only before a digit.
    if (*begin == '+') {
        ++begin;
        // "+12" reads as 12, while "+", "+-1" and "++1" are rejected.
        if (begin == end || *begin == '-' || *begin == '+') {
            return std::nullopt;
        }
    }
    std::int64_t out = 0;
    auto [ptr, ec] = std::from_chars(begin, end, out, 10);
    // Requiring ptr == end rejects trailing text such as "12px" or spaces; from_chars also rejects
    // leading spaces.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return out;
}

} // namespace orvane::pixorel
