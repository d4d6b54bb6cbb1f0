/*
 * Awaits the repository's openLogsFolder, letting any error through untouched.
 */
#include "features/log/domain/usecases/open_logs_folder_use_case.h"

namespace orvane::log {

boost::asio::awaitable<void> OpenLogsFolderUseCase::execute() {
    co_await repository_.openLogsFolder();
}

} // namespace orvane::log
