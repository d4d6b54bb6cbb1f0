#pragma once
// The logging facade of the application: turns each log call into a boxed record (LogRecordFormatter)
// and hands it to the rotating "main.log" output (CustomAdvancedFileOutput); it also knows the log
// folder and opens "main.log" or the folder with the desktop's default application.
//
// The three logging operations may be called from any thread. The record's time and call stack are
// taken in the call; formatting and the log buffer belong to the app loop, so a call from another
// thread is posted there.
#include "features/log/data/repositories/custom_advanced_file_output.h"
#include "features/log/data/repositories/journal_line_formatter.h"
#include "features/log/data/repositories/log_record_formatter.h"
#include "features/log/domain/i_desktop_opener.h"
#include "features/log/domain/i_log_repository.h"

#include <filesystem>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace orvane::core {
struct HostContext;
}

namespace orvane::log {

// Where records go besides the log files: nowhere, to standard error in their boxed form (a terminal),
// or to standard error as the journal reads it (a systemd service).
enum class StderrMirror { none, boxed, journal };

class LogRepositoryImpl : public ILogRepository, public std::enable_shared_from_this<LogRepositoryImpl> {
public:
    static constexpr const char* kLatestFileName = "main.log";

    // `directory` must exist (see getLogDirectoryPath). Always held by a shared_ptr, and destroyed before
    // the loop's io_context.
    LogRepositoryImpl(boost::asio::io_context& loop, std::filesystem::path directory,
                      std::shared_ptr<IDesktopOpener> opener, StderrMirror mirror = StderrMirror::none,
                      CustomAdvancedFileOutput::Limits limits = {});

    // The facade of the running application: the host's log folder (or the default one), xdg-open, and
    // standard error as well when the host asks for it (as the journal reads it when standard error
    // is the journal). Fails when the folder cannot be made.
    static std::shared_ptr<LogRepositoryImpl> create(core::HostContext& host);

    // `configuredDirectory`, or the "logs" folder of the per-user application data folder when it is
    // empty; the folder is created when missing. Throws std::filesystem::filesystem_error when it
    // cannot be made.
    static std::filesystem::path getLogDirectoryPath(const std::filesystem::path& configuredDirectory = {});

    // "log_", the day as dd-MM-yyyy, "_", six random lower-case hexadecimal digits, ".log".
    static std::string rotatedLogFileName(core::TimePoint time);

    void logInfo(const std::string& message) override;
    void logWarning(const std::string& message) override;
    void logException(const std::string& message, std::exception_ptr error,
                      const core::StackTrace& stackTrace = {}) override;

    boost::asio::awaitable<void> openLatestLogFile() override;
    boost::asio::awaitable<void> openLogsFolder() override;

    // Writes the buffered lines: at once on the app loop, otherwise posted to it (call it before the
    // loop stops; AppLoop::stop runs what is queued).
    void flush() override;

    const std::filesystem::path& directory() const { return directory_; }

private:
    void _log(LogLevel level, const std::string& message, std::exception_ptr error,
              const core::StackTrace& given);
    void _write(const LogEvent& event);
    bool _onLoop() const;

    boost::asio::io_context& loop_;
    std::filesystem::path directory_;
    std::shared_ptr<IDesktopOpener> opener_;
    StderrMirror mirror_;
    LogRecordFormatter formatter_;
    JournalLineFormatter journalFormatter_;
    std::unique_ptr<CustomAdvancedFileOutput> output_;
};

} // namespace orvane::log
