/*
 * Drives one regeneration run at a time on the app loop. regenerateAllImages makes a Run with its
 * own progress channel, records it as current and spawns a coroutine. That coroutine reads the
 * source folder, scans it for photographs, keeps only those lacking a derived image when asked,
 * and has the repository remake each one while emitting processed/total counts. cancel() sets the
 * run's flag and ends the channel itself, so the coroutine neither emits nor closes after it sees
 * the flag. getRegenerationStats reuses the same scan with no run and counts the photographs whose
 * outputs are missing.
 */
#include "features/image_processing/application/services/regeneration_service.h"

#include "core/async/spawn.h"
#include "core/errors/errors.h"
#include "core/fs/file_kind.h"
#include "core/storage/photograph_scan.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <system_error>

namespace orvane::image_processing {

namespace {

// The scans hand the loop back this often, so that a cancel or a request gets in during a long walk.
constexpr int kEntriesBetweenYields = 64;

} // namespace

RegenerationService::RegenerationService(settings::ISourceFolderRepository& sourceFolderRepository,
                                         IImageProcessingRepository& imageProcessingRepository,
                                         log::ILogRepository& logRepository,
                                         boost::asio::any_io_executor loop)
    : sourceFolderRepository_(sourceFolderRepository), imageProcessingRepository_(imageProcessingRepository),
      logRepository_(logRepository), loop_(std::move(loop)) {}

std::shared_ptr<core::Broadcast<RegenerationProgressEntity>>
RegenerationService::regenerateAllImages(RegenerationType type, bool missingOnly) {
    // Replacing currentRun_ makes this the run that cancel() reaches; an earlier run keeps its own
    // flag and channel.
    auto run = std::make_shared<Run>();
    currentRun_ = run;
    core::spawnGuarded(loop_, _regenerateAllImagesAsync(run, type, missingOnly));
    // The caller gets the channel before the spawned coroutine has done anything, which is why
    // that coroutine posts before its first event.
    return run->channel;
}

boost::asio::awaitable<void> RegenerationService::_regenerateAllImagesAsync(std::shared_ptr<Run> run,
                                                                            RegenerationType type,
                                                                            bool missingOnly) {
    // Start on a later turn of the loop, so that whoever started the run can subscribe before any event.
    co_await boost::asio::post(loop_, boost::asio::use_awaitable);
    // The reference stays valid for the whole coroutine because the `run` parameter holds the Run,
    // and with it the channel.
    ProgressChannel& channel = *run->channel;
    std::exception_ptr failure;
    try {
        const std::optional<std::string> sourceFolder =
            co_await sourceFolderRepository_.getSourceFolderPath();
        // A missing configuration ends the channel with an error and no progress event.
        if (!sourceFolder) {
            channel.emitError(std::make_exception_ptr(core::StateError("Source folder not configured")));
            channel.close();
            co_return;
        }
        if (!core::isDirectoryQuietly(*sourceFolder)) {
            channel.emitError(std::make_exception_ptr(core::StateError("Source folder does not exist")));
            channel.close();
            co_return;
        }
        // If a cancel arrives during the scan, the list comes back partial and the loop below
        // stops at its first check.
        std::vector<std::string> photographs = co_await _scanAllImageFiles(*sourceFolder, run);
        if (missingOnly) {
            photographs = _filterMissingTargets(photographs, type);
        }
        // The total is counted after filtering, so the events count only the photographs being
        // remade: for example, 10 scanned with 3 missing gives 1/3, 2/3, 3/3.
        const auto total = static_cast<std::int64_t>(photographs.size());
        if (total == 0) {
            channel.emit(RegenerationProgressEntity::of(0, 0));
            channel.close();
            co_return;
        }
        logRepository_.logInfo("RegenerationService: Starting type=" + toString(type) + " missingOnly=" +
                               (missingOnly ? "true" : "false") + " total=" + std::to_string(total));
        std::int64_t processed = 0;
        for (const std::string& path : photographs) {
            if (run->cancelRequested) {
                break;
            }
            std::exception_ptr photographFailure;
            try {
                // No bytes are passed, so the repository works from the path alone.
                co_await imageProcessingRepository_.generateThumbnailAndPreview(std::nullopt, path, type);
            } catch (...) {
                photographFailure = std::current_exception();
            }
            // A failure of one photograph is only logged; the run goes on, and that photograph
            // still counts as processed.
            if (photographFailure) {
                logRepository_.logException("[DEBUG] RegenerationService: Error regenerating " + path,
                                            photographFailure);
            }
            ++processed;
            // A cancel that came while this photograph was under way has already ended the channel.
            if (!run->cancelRequested) {
                channel.emit(RegenerationProgressEntity::of(processed, total));
            }
        }
        // After a cancel, cancel() has already closed the channel, so it is not closed a second
        // time here.
        if (!run->cancelRequested) {
            channel.close();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached for failures outside the per-photograph catch, such as the folder lookup or the
    // scan. The closed() check keeps the error off a channel that cancel() has already ended.
    if (failure) {
        logRepository_.logException("[DEBUG] RegenerationService: Error in regenerateAllImages", failure);
        if (!channel.closed()) {
            channel.emitError(failure);
            channel.close();
        }
    }
}

boost::asio::awaitable<std::vector<std::string>>
RegenerationService::_scanAllImageFiles(const std::string& sourceFolder, std::shared_ptr<Run> run) {
    std::vector<std::string> photographs;
    if (!core::isDirectoryQuietly(sourceFolder)) {
        co_return photographs;
    }
    // A null run, as used for the statistics, is never cancelled.
    auto cancelled = [&run] {
        return run && run->cancelRequested;
    };
    int sinceYield = 0;
    // Counts every pass of the loop, so passes 64, 128 and so on give the loop back to other
    // handlers.
    auto yieldNow = [&sinceYield] {
        return ++sinceYield % kEntriesBetweenYields == 0;
    };

    core::storage::PhotographScan scan(sourceFolder);
    while (!scan.done()) {
        // The yield comes before the cancel check, so a cancel() that runs during the yield is
        // seen straight after it.
        if (yieldNow()) {
            co_await boost::asio::post(loop_, boost::asio::use_awaitable);
        }
        if (cancelled()) {
            co_return photographs;
        }
        // A step may produce no path; only the paths it returns are kept.
        if (auto photograph = scan.step()) {
            photographs.push_back(std::move(*photograph));
        }
    }
    co_return photographs;
}

std::vector<std::string> RegenerationService::_filterMissingTargets(const std::vector<std::string>& paths,
                                                                    RegenerationType type) const {
    std::vector<std::string> missing;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(missing),
                 [&](const std::string& path) { return _isMissingForType(path, type); });
    return missing;
}

// Both derived paths are checked whatever the type; an image counts as missing when
// isRegularFileQuietly reports false for its path.
bool RegenerationService::_isMissingForType(const std::string& path, RegenerationType type) const {
    const bool hasThumbnail =
        core::isRegularFileQuietly(imageProcessingRepository_.getThumbnailPathFromMediaPath(path));
    const bool hasPreview =
        core::isRegularFileQuietly(imageProcessingRepository_.getPreviewPathFromMediaPath(path));
    switch (type) {
    case RegenerationType::thumbnail:
        return !hasThumbnail;
    case RegenerationType::preview:
        return !hasPreview;
    case RegenerationType::both:
        return !hasThumbnail || !hasPreview;
    }
    // Reached only for a value outside the three listed enumerators.
    return false;
}

std::int64_t RegenerationService::_countMissingOutputs(const std::vector<std::string>& paths,
                                                       RegenerationType type) const {
    return std::count_if(paths.begin(), paths.end(),
                         [&](const std::string& path) { return _isMissingForType(path, type); });
}

boost::asio::awaitable<void> RegenerationService::cancel() {
    std::shared_ptr<Run> run = currentRun_;
    if (!run) {
        co_return;
    }
    // The run's loop sees the flag before its next photograph or scan step; a photograph already
    // under way finishes first.
    run->cancelRequested = true;
    // Because the channel is closed here, the run's loop checks the flag before each emit and
    // before closing.
    co_await _closeAndWaitForListeners(*run->channel);
    // A run started while we waited is not ours to forget.
    if (currentRun_ == run) {
        currentRun_.reset();
    }
}

boost::asio::awaitable<void> RegenerationService::_closeAndWaitForListeners(ProgressChannel& channel) {
    // The channel reports delivery on a listener's thread; the waiting coroutine resumes on its own.
    auto initiate = [&channel](auto handler) {
        // The executor the awaiting coroutine runs on, so that it resumes there and not on the
        // listener's thread.
        auto home = boost::asio::get_associated_executor(handler);
        // The completion handler can only be moved; the shared_ptr lets the copyable callback
        // given to close carry it.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        channel.close([home, shared] { boost::asio::post(home, [shared] { (*shared)(); }); });
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        initiate, boost::asio::use_awaitable);
}

// Unlike a run, a missing or absent source folder gives empty statistics, not an error.
boost::asio::awaitable<RegenerationStats> RegenerationService::getRegenerationStats(RegenerationType type) {
    std::exception_ptr failure;
    try {
        const std::optional<std::string> sourceFolder =
            co_await sourceFolderRepository_.getSourceFolderPath();
        if (!sourceFolder || !core::isDirectoryQuietly(*sourceFolder)) {
            co_return RegenerationStats{};
        }
        // A null run means the scan is never cut short, so the counts cover the whole tree.
        const std::vector<std::string> photographs = co_await _scanAllImageFiles(*sourceFolder, nullptr);
        if (photographs.empty()) {
            co_return RegenerationStats{};
        }
        co_return RegenerationStats{static_cast<std::int64_t>(photographs.size()),
                                    _countMissingOutputs(photographs, type)};
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only by an exception, since every path through the try returns. The failure is
    // logged, then passed on to the caller.
    logRepository_.logException("[DEBUG] RegenerationService: Error computing regeneration stats", failure);
    std::rethrow_exception(failure);
}

} // namespace orvane::image_processing
