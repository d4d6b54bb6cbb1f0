#pragma once
// Repairs in the background what a crash left in the source folder, each time the API server starts:
// removes the hidden temporary files of interrupted writes (older than a minute), then makes the
// thumbnails and previews that photographs stored just before the crash never got, one photograph
// at a time so that requests keep the image workers, and logs one summary line. The server never
// waits for it; stopping the server cancels it. Runs on the app loop (call it there).
#include "features/image_processing/domain/i_image_processing_repository.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include "core/async/broadcast.h"
#include "core/async/lifetime_token.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::image_processing {

class StartupRepairService {
public:
    struct Summary {
        std::int64_t temporaryFilesRemoved = 0;
        // Thumbnails and previews counted one by one.
        std::int64_t derivedImagesMade = 0;
        std::int64_t derivedImagesFailed = 0;
        bool cancelled = false;
    };

    // `workers` runs the walk of the folder tree; the derived images are made through
    // `imageProcessingRepository`, whose resizers use the image workers.
    StartupRepairService(settings::ISourceFolderRepository& sourceFolderRepository,
                         IImageProcessingRepository& imageProcessingRepository,
                         log::ILogRepository& logRepository, boost::asio::any_io_executor loop,
                         boost::asio::any_io_executor workers);
    ~StartupRepairService();
    StartupRepairService(const StartupRepairService&) = delete;
    StartupRepairService& operator=(const StartupRepairService&) = delete;

    // Starts a repair of the configured source folder and returns at once. A repair still under way
    // is cancelled, and the new one begins once it has ended.
    void start();
    // Cancels the repair under way and completes once it has ended (the photograph being made is
    // finished first); at once when there is none.
    boost::asio::awaitable<void> cancel();
    // Completes when the current repair has ended, with its summary; nothing when there is no repair,
    // or when it found no source folder to work on or was cut short by an error.
    boost::asio::awaitable<std::optional<Summary>> waitForCurrentRepair();

    // Starts a repair each time `server` reports that it runs, and cancels it each time it reports
    // that it stopped; `loop` is the app loop's executor. `server` is the API server's running state,
    // or any source that offers listen(core::Listener<bool>, core::IExecutor&) the same way.
    template <class ServerStatus> void followServer(ServerStatus server, core::IExecutor& loop) {
        // The subscription ends with the service, so no report reaches it after it is gone.
        serverSubscription_ = server.listen(_serverListener(), loop);
    }

    // Temporary files younger than this may belong to a write under way and are kept.
    static constexpr std::chrono::seconds kTemporaryFileAge{60};

private:
    // One repair. Touched on the app loop only, except `cancelRequested`, which the walk of the folder
    // tree reads on a worker.
    struct Run {
        std::shared_ptr<std::atomic<bool>> cancelRequested = std::make_shared<std::atomic<bool>>(false);
        bool finished = false;
        std::optional<Summary> summary;
        std::vector<std::function<void()>> onFinished;
    };

    // `alive` is the service's token, taken when the repair was started: once it has expired, the
    // repair touches nothing of the service and ends.
    boost::asio::awaitable<void> _repair(core::LifetimeToken::Watch alive, std::shared_ptr<Run> run,
                                         std::shared_ptr<Run> previous);
    // Returns nothing when there is no source folder to repair.
    boost::asio::awaitable<std::optional<Summary>> _repairSourceFolder(core::LifetimeToken::Watch alive,
                                                                       std::shared_ptr<Run> run);
    static boost::asio::awaitable<void> _waitUntilFinished(std::shared_ptr<Run> run);
    // Starts a repair when the server reports that it runs, cancels it when it reports that it stopped.
    core::Listener<bool> _serverListener();
    static void _finish(Run& run);

    settings::ISourceFolderRepository& sourceFolderRepository_;
    IImageProcessingRepository& imageProcessingRepository_;
    log::ILogRepository& logRepository_;
    boost::asio::any_io_executor loop_;
    boost::asio::any_io_executor workers_;
    std::shared_ptr<Run> currentRun_;
    core::Subscription serverSubscription_;
    // Expires with the service: a repair that resumes after it stops at once.
    core::LifetimeToken alive_;
};

} // namespace orvane::image_processing
