#pragma once
// The native image plug-in: answers "processImage" on the channel "orvane/image_processing_native".
// Arguments are checked on the thread that delivers the call; the image work then runs on the image
// workers (several jobs at once) and each job answers from its worker with the written file's path or
// with an error.
#include "core/async/memory_budget.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/executor.h"
#include "plugin/pixorel/decode_cache.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvane::core {
class ImageWorkerExecutor;
} // namespace orvane::core

namespace orvane::pixorel {

class ThumbnailRenderer;

class PixorelPlugin {
public:
    static constexpr const char* kChannelName = "orvane/image_processing_native";

    // One job as read from the arguments of a call.
    struct ImageJob {
        std::string sourcePath;
        std::string outputPath;
        std::int64_t maxDimension = 1920;
        double compressionFactor = 0.9; // 0.01 to 1.0
    };
    // Does one job on a worker thread and returns the written file's path; throws on failure.
    using JobRunner = std::function<std::string(const ImageJob&)>;

    // Creates one plug-in and installs it as the channel's handler: calls are delivered on
    // `deliveryExecutor`, jobs run on `workers`, share the workers' decode memory budget and, through
    // one DecodeCache, their decodes (the preview asked after a thumbnail reuses its decode). Both
    // executors and the messenger must outlive the registration.
    static void registerWith(core::BinaryMessenger& messenger, core::IExecutor& deliveryExecutor,
                             core::ImageWorkerExecutor& workers);
    // The same with another job runner (tests watch the parameters a call is read into this way).
    static void registerWith(core::BinaryMessenger& messenger, core::IExecutor& deliveryExecutor,
                             core::IExecutor& workers, JobRunner runner);

    PixorelPlugin(core::IExecutor& workers, JobRunner runner);

    void handleMethodCall(const core::MethodCall& call, core::MethodResult result);

    // The real work: the picture of the job written by ThumbnailRenderer, its decode within
    // `decodeBudget`; answers the output path as a file URL would give it (absolute).
    static std::string process(const ImageJob& job, core::MemoryBudget& decodeBudget);
    // The same, decoding through `cache` (within its budget).
    static std::string process(const ImageJob& job, DecodeCache& cache);

private:
    static std::string process(const ImageJob& job, const ThumbnailRenderer& renderer);
    // A number by its integer value (fraction cut off); a text of base-10 digits with an optional sign,
    // nothing else, within 64 bits; nothing for anything else.
    static std::optional<std::int64_t> parseInt(const core::Value& value);

    core::IExecutor& workers_;
    JobRunner runner_;
};

} // namespace orvane::pixorel
