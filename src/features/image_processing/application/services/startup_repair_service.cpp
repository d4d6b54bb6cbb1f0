/*
 * Runs the crash repair as a series of Run objects on the app loop. start() flags any earlier Run,
 * makes a new current one and spawns _repair, which waits for the earlier Run to end before it
 * sweeps. _repairSourceFolder hands the blocking PatientTreeSweep to the workers executor. Back on
 * the loop, it checks each listed photograph's thumbnail and preview and asks the repository for
 * only the missing ones, counting the outcomes into a Summary. Waiters register callbacks on a
 * Run, and _finish fires them once. The LifetimeToken lets a coroutine that outlives the service
 * end without touching it.
 */
#include "features/image_processing/application/services/startup_repair_service.h"

#include "core/async/offload.h"
#include "core/async/spawn.h"
#include "core/fs/file_kind.h"
#include "features/image_processing/application/repair/patient_tree_sweep.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <filesystem>
#include <system_error>

namespace orvane::image_processing {

namespace {

namespace fs = std::filesystem;

// Lets every handler already waiting on the loop (a request, a reply from a worker) run first.
boost::asio::awaitable<void> yieldToOthers() {
    // The coroutine's own executor, so it resumes where it was running.
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

} // namespace

StartupRepairService::StartupRepairService(settings::ISourceFolderRepository& sourceFolderRepository,
                                           IImageProcessingRepository& imageProcessingRepository,
                                           log::ILogRepository& logRepository,
                                           boost::asio::any_io_executor loop,
                                           boost::asio::any_io_executor workers)
    : sourceFolderRepository_(sourceFolderRepository), imageProcessingRepository_(imageProcessingRepository),
      logRepository_(logRepository), loop_(std::move(loop)), workers_(std::move(workers)) {}

// The subscription ends first, so no report starts or cancels a repair during teardown. Expiring
// the token makes resumed coroutines stop, and the atomic flag reaches a sweep that is still on a
// worker.
StartupRepairService::~StartupRepairService() {
    serverSubscription_.cancel();
    alive_.expire();
    if (currentRun_) {
        currentRun_->cancelRequested->store(true);
    }
}

core::Listener<bool> StartupRepairService::_serverListener() {
    return {[this](const bool& running) {
                if (running) {
                    start();
                } else {
                    // cancel() is a coroutine and a listener cannot await it, so it is spawned on
                    // the loop.
                    core::spawnGuarded(loop_, cancel());
                }
            },
            {},
            {}};
}

void StartupRepairService::start() {
    std::shared_ptr<Run> previous = currentRun_;
    if (previous) {
        // The earlier run is only flagged here; the new coroutine receives it and waits for it to
        // end, so two sweeps never overlap.
        previous->cancelRequested->store(true);
    }
    auto run = std::make_shared<Run>();
    currentRun_ = run;
    core::spawnGuarded(loop_, _repair(alive_.watch(), run, std::move(previous)));
}

boost::asio::awaitable<void> StartupRepairService::cancel() {
    std::shared_ptr<Run> run = currentRun_;
    if (!run) {
        co_return;
    }
    // Taken before the wait, because the service may be destroyed while this coroutine is
    // suspended.
    auto alive = alive_.watch();
    run->cancelRequested->store(true);
    co_await _waitUntilFinished(run);
    // A repair started while we waited is not ours to forget.
    if (!alive.expired() && currentRun_ == run) {
        currentRun_.reset();
    }
}

boost::asio::awaitable<std::optional<StartupRepairService::Summary>>
StartupRepairService::waitForCurrentRepair() {
    std::shared_ptr<Run> run = currentRun_;
    if (!run) {
        co_return std::nullopt;
    }
    co_await _waitUntilFinished(run);
    // The summary is empty when the run found no source folder, was cancelled before it began, or
    // ended with an error.
    co_return run->summary;
}

boost::asio::awaitable<void> StartupRepairService::_repair(core::LifetimeToken::Watch alive,
                                                           std::shared_ptr<Run> run,
                                                           std::shared_ptr<Run> previous) {
    // Begins on a later turn of the loop: whoever started the server gets its answer first.
    co_await yieldToOthers();
    if (previous) {
        co_await _waitUntilFinished(std::move(previous));
    }
    std::exception_ptr failure;
    // A run cancelled while it waited for the earlier one does no work, and its summary stays
    // empty.
    if (!alive.expired() && !run->cancelRequested->load()) {
        try {
            run->summary = co_await _repairSourceFolder(alive, run);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The log belongs to the service, so it is used only while the token is alive.
    if (failure && !alive.expired()) {
        logRepository_.logException("[DEBUG] StartupRepairService: Error in repair", failure);
    }
    // Reached on every path, including cancel, failure and expiry, so no waiter is left suspended.
    _finish(*run);
}

boost::asio::awaitable<std::optional<StartupRepairService::Summary>>
StartupRepairService::_repairSourceFolder(core::LifetimeToken::Watch alive, std::shared_ptr<Run> run) {
    // Taken before the folder lookup, so photographs that arrive during the lookup or the walk
    // fall outside the list.
    const auto startedAt = std::chrono::system_clock::now();
    const std::optional<std::string> sourceFolder = co_await sourceFolderRepository_.getSourceFolderPath();
    // An empty path is treated like a source folder that is not configured.
    if (alive.expired() || !sourceFolder || sourceFolder->empty()) {
        co_return std::nullopt;
    }
    if (!core::isDirectoryQuietly(*sourceFolder)) {
        logRepository_.logWarning(
            "[DEBUG] StartupRepairService: Source folder not found, nothing repaired: " + *sourceFolder);
        co_return std::nullopt;
    }

    // The walk blocks on the file system (a network share may be slow): it runs on a worker and holds
    // nothing of this service.
    const PatientTreeSweep::Options options{startedAt - kTemporaryFileAge, startedAt};
    // The cancel flag is captured as its own shared_ptr, so it stays valid on the worker even if
    // the Run is released.
    auto sweep = [folder = fs::path(*sourceFolder), options, cancel = run->cancelRequested] {
        return PatientTreeSweep::run(folder, options, *cancel);
    };
    PatientTreeSweep::Result swept = co_await core::offload(workers_, std::move(sweep));
    // The service may have gone while the walk ran on the worker.
    if (alive.expired()) {
        co_return std::nullopt;
    }
    for (const std::string& removalFailure : swept.removalFailures) {
        logRepository_.logWarning("[DEBUG] StartupRepairService: Cannot remove " + removalFailure);
    }

    Summary summary;
    summary.temporaryFilesRemoved = swept.temporaryFilesRemoved;
    // A sweep cut short carries its cancel into the summary; the loop below may also set it.
    summary.cancelled = swept.cancelled;
    for (const PatientTreeSweep::Photograph& photograph : swept.photographs) {
        // One photograph at a time, each on a turn of its own: requests never queue behind the repair
        // for more than one photograph's work.
        co_await yieldToOthers();
        if (alive.expired()) {
            co_return std::nullopt;
        }
        if (run->cancelRequested->load()) {
            summary.cancelled = true;
            break;
        }
        // Looked at now, not during the walk: an upload may have made them since.
        const std::string thumbnail =
            imageProcessingRepository_.getThumbnailPathFromMediaPath(photograph.mediaPath);
        const std::string preview =
            imageProcessingRepository_.getPreviewPathFromMediaPath(photograph.mediaPath);
        const bool needsThumbnail = !core::isRegularFileQuietly(thumbnail);
        const bool needsPreview = !core::isRegularFileQuietly(preview);
        if (!needsThumbnail && !needsPreview) {
            continue;
        }
        // For example, an existing thumbnail with a missing preview gives
        // RegenerationType::preview, so the thumbnail is not made again.
        const RegenerationType type = needsThumbnail && needsPreview ? RegenerationType::both
                                      : needsThumbnail               ? RegenerationType::thumbnail
                                                                     : RegenerationType::preview;
        std::exception_ptr photographFailure;
        try {
            // The source (the edited version when there is one) is what the images are made from;
            // its derived paths match those taken from mediaPath.
            co_await imageProcessingRepository_.generateThumbnailAndPreview(std::nullopt,
                                                                            photograph.sourcePath, type);
        } catch (...) {
            photographFailure = std::current_exception();
        }
        if (alive.expired()) {
            co_return std::nullopt;
        }
        if (photographFailure) {
            logRepository_.logException("[DEBUG] StartupRepairService: Error making the derived images of " +
                                            photograph.mediaPath,
                                        photographFailure);
        }
        // The resizers report no failure of their own: what is on disk now tells.
        for (const auto& [needed, path] :
             {std::pair{needsThumbnail, &thumbnail}, std::pair{needsPreview, &preview}}) {
            if (needed) {
                ++(core::isRegularFileQuietly(*path) ? summary.derivedImagesMade
                                                     : summary.derivedImagesFailed);
            }
        }
    }

    logRepository_.logInfo("[DEBUG] StartupRepairService: Repair of " + *sourceFolder +
                           (summary.cancelled ? " cancelled: " : " finished: ") +
                           std::to_string(summary.temporaryFilesRemoved) + " temporary files removed, " +
                           std::to_string(summary.derivedImagesMade) + " derived images made, " +
                           std::to_string(summary.derivedImagesFailed) + " failed");
    co_return summary;
}

boost::asio::awaitable<void> StartupRepairService::_waitUntilFinished(std::shared_ptr<Run> run) {
    // Without this check, a Run that has already finished would never call a callback added now.
    if (run->finished) {
        co_return;
    }
    auto initiate = [&run](auto handler) {
        auto home = boost::asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // The callback only posts, so the waiter resumes on a later turn of its own executor, not
        // inside _finish.
        run->onFinished.push_back([home, shared] { boost::asio::post(home, [shared] { (*shared)(); }); });
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        initiate, boost::asio::use_awaitable);
}

void StartupRepairService::_finish(Run& run) {
    run.finished = true;
    std::vector<std::function<void()>> waiting;
    // Swapping leaves onFinished empty before any callback runs, so each waiter is resumed exactly
    // once.
    waiting.swap(run.onFinished);
    for (auto& resume : waiting) {
        resume();
    }
}

} // namespace orvane::image_processing
