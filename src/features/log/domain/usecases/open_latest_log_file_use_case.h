#pragma once
// Opens "main.log" with the desktop's default application (the logs card of the settings page).
#include "features/log/domain/i_log_repository.h"

#include <boost/asio/awaitable.hpp>

namespace orvane::log {

class OpenLatestLogFileUseCase {
public:
    explicit OpenLatestLogFileUseCase(ILogRepository& repository) : repository_(repository) {}

    // Passes on the repository's error unchanged.
    boost::asio::awaitable<void> execute();

    ILogRepository& repository() const { return repository_; }

private:
    ILogRepository& repository_;
};

} // namespace orvane::log
