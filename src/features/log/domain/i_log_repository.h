#pragma once
// The logging facade every part of the application uses. The three logging operations return at
// once and never fail.
#include "core/errors/stack_trace.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <filesystem>
#include <string>

namespace orvane::log {

class ILogRepository {
public:
    virtual ~ILogRepository() = default;

    virtual void logInfo(const std::string& message) = 0;
    virtual void logWarning(const std::string& message) = 0;
    // A fatal-level record with the error's text form and a stack trace: the given one, else the one
    // captured when the error was raised, else the current stack.
    virtual void logException(const std::string& message, std::exception_ptr error,
                              const core::StackTrace& stackTrace = {}) = 0;

    // Opens "main.log" with the desktop's default application.
    virtual boost::asio::awaitable<void> openLatestLogFile() = 0;
    // Opens the log folder in the desktop's file browser.
    virtual boost::asio::awaitable<void> openLogsFolder() = 0;

    // Writes every record still waiting in memory. The hosts call it before the process exits (SIGINT,
    // SIGTERM, window closed) so that the last records are not lost; facades that write at once keep
    // this default.
    virtual void flush() {}
};

} // namespace orvane::log
