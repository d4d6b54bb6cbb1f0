#pragma once
// Opens the log folder in the desktop's file browser (the logs card of the settings page).
#include "features/log/domain/i_log_repository.h"

#include <boost/asio/awaitable.hpp>

namespace orvane::log {

class OpenLogsFolderUseCase {
public:
    explicit OpenLogsFolderUseCase(ILogRepository& repository) : repository_(repository) {}

    // Passes on the repository's error unchanged.
    boost::asio::awaitable<void> execute();

    ILogRepository& repository() const { return repository_; }

private:
    ILogRepository& repository_;
};

} // namespace orvane::log
