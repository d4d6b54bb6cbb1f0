#pragma once
// The destination of every log record: gathers the record lines in memory and appends them in batches
// to "main.log" in the log folder, copies "main.log" aside and empties it once it is full, and keeps
// only the newest log files. Writing never fails towards the caller; a batch that cannot be written
// is dropped silently.
//
// Everything here runs on the app loop (the flush timer too); the object must be used, and destroyed,
// on the loop or after the loop has stopped.
#include "core/async/lifetime_token.h"
#include "core/time/date_time.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::log {

class CustomAdvancedFileOutput {
public:
    // The fixed settings of the log output; tests shorten the delay and lower the limits.
    struct Limits {
        std::string latestFileName = "main.log";
        // The file is full when its size in bytes divided by 1024 reaches this.
        std::uintmax_t maxFileSizeKb = 10000;
        // Files ending in ".log" kept in the folder, "main.log" included.
        std::size_t maxFileCount = 20;
        // Lines waiting in memory that trigger an immediate write.
        std::size_t bufferLimit = 2000;
        // Longest wait between a line arriving in an empty buffer and its write.
        std::chrono::milliseconds flushDelay{2000};
    };

    // Names a rotated copy of "main.log" from the moment of rotation.
    using FileNameFormatter = std::function<std::string(core::TimePoint)>;

    CustomAdvancedFileOutput(boost::asio::any_io_executor loop, std::filesystem::path directory,
                             FileNameFormatter fileNameFormatter, Limits limits);
    CustomAdvancedFileOutput(boost::asio::any_io_executor loop, std::filesystem::path directory,
                             FileNameFormatter fileNameFormatter);
    // Writes what is still buffered, so that destroying the log at exit loses nothing.
    ~CustomAdvancedFileOutput();
    CustomAdvancedFileOutput(const CustomAdvancedFileOutput&) = delete;
    CustomAdvancedFileOutput& operator=(const CustomAdvancedFileOutput&) = delete;

    // Takes one formatted record (lines without line breaks). Returns at once.
    void output(const std::vector<std::string>& lines);
    // Writes every buffered line now (the hosts call it before the process exits).
    void flush();

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path latestFilePath() const { return directory_ / limits_.latestFileName; }
    // Whether a flush timer is pending.
    bool hasPendingFlush() const { return timerPending_; }

private:
    struct Timer;

    void _scheduleFlush();
    void _flush();
    void _writeToFile(const std::vector<std::string>& lines);
    void _rotateLogFile(const std::filesystem::path& file, core::TimePoint time);
    void _cleanOldLogFiles();

    std::filesystem::path directory_;
    FileNameFormatter fileNameFormatter_;
    Limits limits_;
    std::vector<std::string> buffer_;
    std::unique_ptr<Timer> timer_;
    bool timerPending_ = false;
    // Tells a timer callback that arrives after a cancel, or a newer timer, apart from the current one.
    std::uint64_t timerGeneration_ = 0;
    // Expires with this object, so that a late timer callback never touches a destroyed output.
    core::LifetimeToken alive_;
};

} // namespace orvane::log
