/*
 * Buffers log lines in memory and appends them to the latest log file in a directory. A batch is
 * written at once when the buffer reaches its line limit, or else after a delay set on one steady
 * timer. Each write first rotates the file if it has grown past the size limit: it copies the file
 * to a name from the formatter and truncates it. It then prunes the directory's .log files down to
 * the newest few. The buffer, the timer flag and the generation are shared by callers and the
 * timer callback with no lock. Failures to write, rotate or clean up are reported on standard
 * output instead of being thrown.
 */
#include "features/log/data/repositories/custom_advanced_file_output.h"

#include "core/errors/errors.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <system_error>

namespace orvane::log {

namespace fs = std::filesystem;

namespace {
// The log file's own failures cannot go to the log: they are shown on standard output, as the log
// facade shows the records it cannot write.
void reportFailure(const char* what) {
    std::cout << "Could not " << what << ": " << core::describeError(std::current_exception()) << std::endl;
}
} // namespace

struct CustomAdvancedFileOutput::Timer {
    explicit Timer(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
    boost::asio::steady_timer timer;
};

CustomAdvancedFileOutput::CustomAdvancedFileOutput(boost::asio::any_io_executor loop, fs::path directory,
                                                   FileNameFormatter fileNameFormatter, Limits limits)
    : directory_(std::move(directory)), fileNameFormatter_(std::move(fileNameFormatter)),
      limits_(std::move(limits)), timer_(std::make_unique<Timer>(std::move(loop))) {}

CustomAdvancedFileOutput::CustomAdvancedFileOutput(boost::asio::any_io_executor loop, fs::path directory,
                                                   FileNameFormatter fileNameFormatter)
    : CustomAdvancedFileOutput(std::move(loop), std::move(directory), std::move(fileNameFormatter),
                               Limits{}) {}

CustomAdvancedFileOutput::~CustomAdvancedFileOutput() {
    try {
        // Writes whatever is still buffered, because a timer callback that fires after destruction
        // sees its watch expired and does nothing.
        _flush();
    } catch (...) {
        reportFailure("write the last log lines");
    }
}

void CustomAdvancedFileOutput::output(const std::vector<std::string>& lines) {
    buffer_.insert(buffer_.end(), lines.begin(), lines.end());
    // At the limit the batch is written on the calling thread. For example, with a limit of 100
    // and 98 lines buffered, a batch of 5 makes 103, and all 103 lines are written at once.
    if (buffer_.size() >= limits_.bufferLimit) {
        _flush();
    } else {
        _scheduleFlush();
    }
}

void CustomAdvancedFileOutput::flush() {
    _flush();
}

void CustomAdvancedFileOutput::_scheduleFlush() {
    if (timerPending_) {
        // A pending timer is not restarted: lines are written at most one delay after the first line
        // that found the buffer empty.
        return;
    }
    timerPending_ = true;
    // The generation identifies this arming of the timer; a callback whose number no longer
    // matches was overtaken by a flush.
    const std::uint64_t generation = ++timerGeneration_;
    timer_->timer.expires_after(limits_.flushDelay);
    timer_->timer.async_wait([this, alive = alive_.watch(), generation](const boost::system::error_code& ec) {
        // An error code covers the cancel from _flush, and an expired watch means the output is
        // gone, so `this` must not be used.
        if (ec || alive.expired() || generation != timerGeneration_) {
            return;
        }
        // The flag is cleared before flushing so that _flush does not cancel the timer that just
        // fired, and the next output can arm a new one.
        timerPending_ = false;
        _flush();
    });
}

void CustomAdvancedFileOutput::_flush() {
    if (buffer_.empty()) {
        return;
    }
    std::vector<std::string> lines;
    // The buffer is emptied before the file is touched, so lines that then fail to be written are
    // dropped, never retried.
    lines.swap(buffer_);
    if (timerPending_) {
        timer_->timer.cancel();
        timerPending_ = false;
        // A callback that was already queued when the timer was cancelled must not count.
        ++timerGeneration_;
    }
    _writeToFile(lines);
}

void CustomAdvancedFileOutput::_writeToFile(const std::vector<std::string>& lines) {
    try {
        std::error_code ec;
        if (!fs::exists(directory_, ec)) {
            fs::create_directories(directory_, ec);
            // When the directory cannot be created, the batch is dropped without a report.
            if (ec) {
                return;
            }
        }
        const core::TimePoint time = core::now();
        const fs::path latest = latestFilePath();
        if (fs::exists(latest, ec)) {
            const std::uintmax_t size = fs::file_size(latest, ec);
            // Size counts whole KiB, rounded down. With maxFileSizeKb 1024, a file of 1,048,575
            // bytes (1023 KiB) is kept and one of 1,048,576 is rotated. Rotation happens before
            // appending, so a file can pass the limit by one batch.
            if (!ec && size / 1024 >= limits_.maxFileSizeKb) {
                _rotateLogFile(latest, time);
            }
        }

        std::string text;
        for (const auto& line : lines) {
            text += line;
            text += '\n';
        }
        std::ofstream out(latest, std::ios::binary | std::ios::app);
        if (!out) {
            return;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        // close flushes the stream; a failure there also counts as not written and skips the
        // cleanup.
        if (!out) {
            return;
        }
        _cleanOldLogFiles();
    } catch (...) {
        // A log line that cannot be written is dropped; logging never fails its caller.
        reportFailure("write log lines");
    }
}

void CustomAdvancedFileOutput::_rotateLogFile(const fs::path& file, core::TimePoint time) {
    try {
        // If the formatter gives the same name twice, overwrite_existing replaces the earlier
        // copy.
        const fs::path target = directory_ / fileNameFormatter_(time);
        std::error_code ec;
        fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            // "main.log" keeps its content; the batch is still appended to it.
            return;
        }
        // Truncating in place keeps the same latest path for later appends. If truncation fails,
        // the file keeps its content alongside the copy.
        fs::resize_file(file, 0, ec);
    } catch (...) {
        reportFailure("rotate the log file");
    }
}

void CustomAdvancedFileOutput::_cleanOldLogFiles() {
    try {
        std::error_code ec;
        if (!fs::exists(directory_, ec)) {
            return;
        }
        struct LogFile {
            fs::path path;
            fs::file_time_type modified;
        };
        std::vector<LogFile> files;
        for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& path = it->path();
            const std::string name = path.string();
            // is_regular_file follows links: a link to a file counts, folders and broken links do not.
            std::error_code entryError;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0 ||
                !it->is_regular_file(entryError)) {
                continue;
            }
            const auto modified = fs::last_write_time(path, entryError);
            if (entryError) {
                continue;
            }
            files.push_back({path, modified});
        }
        // An iteration error abandons the cleanup, and nothing is removed unless more than
        // maxFileCount files were found.
        if (ec || files.size() <= limits_.maxFileCount) {
            return;
        }
        // Sorts newest first; stable_sort keeps directory order among equal times. For example,
        // with maxFileCount 5 and 7 files, indices 5 and 6, the two oldest, are removed.
        std::stable_sort(files.begin(), files.end(),
                         [](const LogFile& a, const LogFile& b) { return a.modified > b.modified; });
        for (std::size_t i = limits_.maxFileCount; i < files.size(); ++i) {
            std::error_code removeError;
            // A file that cannot be removed stays, with no report.
            fs::remove(files[i].path, removeError);
        }
    } catch (...) {
        reportFailure("remove old log files");
    }
}

} // namespace orvane::log
