/*
 * Awaits the repository's openLatestLogFile and adds nothing to it.
 */
#include "features/log/domain/usecases/open_latest_log_file_use_case.h"

namespace orvane::log {

boost::asio::awaitable<void> OpenLatestLogFileUseCase::execute() {
    co_await repository_.openLatestLogFile();
}

} // namespace orvane::log
