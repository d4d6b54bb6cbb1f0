/*
 * Implements the logging facade. _log captures the time and stack on the caller's thread, then
 * runs _write on the app loop, either directly or by posting. _write formats the boxed record,
 * mirrors it to standard error when asked, and hands the lines to the file output. flush takes the
 * same on-loop-or-post path, and posted tasks hold only a weak pointer, so they do nothing once
 * the repository is gone.
 */
#include "features/log/data/repositories/log_repository_impl.h"

#include "core/di/host_context.h"
#include "core/errors/errors.h"
#include "core/platform/journal_stream.h"
#include "features/log/infrastructure/xdg_desktop_opener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <QStandardPaths>

#include <cstdio>
#include <iostream>

namespace orvane::log {

namespace fs = std::filesystem;

namespace {

// Frames kept when the facade takes the current stack: the pipeline's own frames, then what is shown.
constexpr std::size_t kCapturedFramesWithoutError = 4;
// The formatter shows up to five frames for an error against one without, so more are captured;
// the pipeline's own frames, which the formatter skips, use up part of each count.
constexpr std::size_t kCapturedFramesWithError = 10;

} // namespace

// Members initialise in declaration order, so directory_ is already set when the output copies it;
// the static rotatedLogFileName serves as the output's name formatter.
LogRepositoryImpl::LogRepositoryImpl(boost::asio::io_context& loop, fs::path directory,
                                     std::shared_ptr<IDesktopOpener> opener, StderrMirror mirror,
                                     CustomAdvancedFileOutput::Limits limits)
    : loop_(loop), directory_(std::move(directory)), opener_(std::move(opener)), mirror_(mirror),
      output_(std::make_unique<CustomAdvancedFileOutput>(loop.get_executor(), directory_, &rotatedLogFileName,
                                                         std::move(limits))) {}

std::shared_ptr<LogRepositoryImpl> LogRepositoryImpl::create(core::HostContext& host) {
    fs::path directory = getLogDirectoryPath(host.logDirectory);
    StderrMirror mirror = StderrMirror::none;
    if (host.mirrorLogToStderr) {
        mirror = core::standardErrorIsJournal() ? StderrMirror::journal : StderrMirror::boxed;
    }
    return std::make_shared<LogRepositoryImpl>(host.loop.context(), std::move(directory),
                                               std::make_shared<XdgDesktopOpener>(), mirror);
}

fs::path LogRepositoryImpl::getLogDirectoryPath(const fs::path& configuredDirectory) {
    fs::path directory = configuredDirectory;
    if (directory.empty()) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (base.isEmpty()) {
            throw core::GeneralError("No application data folder for the log files");
        }
        directory = fs::path(base.toStdString()) / "logs";
    }
    // create_directories leaves an existing folder alone and throws when it cannot make one, so
    // the caller gets either an existing folder or an exception.
    fs::create_directories(directory);
    return directory;
}

std::string LogRepositoryImpl::rotatedLogFileName(core::TimePoint time) {
    // Each call draws a fresh random UUID and keeps its first six hexadecimal characters, so two
    // rotations on the same day are unlikely to share a name.
    boost::uuids::random_generator generate;
    const std::string uuid = boost::uuids::to_string(generate());
    return "log_" + core::formatDayMonthYear(time) + "_" + uuid.substr(0, 6) + ".log";
}

void LogRepositoryImpl::logInfo(const std::string& message) {
    _log(LogLevel::info, message, nullptr, {});
}

void LogRepositoryImpl::logWarning(const std::string& message) {
    _log(LogLevel::warning, message, nullptr, {});
}

void LogRepositoryImpl::logException(const std::string& message, std::exception_ptr error,
                                     const core::StackTrace& stackTrace) {
    _log(LogLevel::fatal, message, std::move(error), stackTrace);
}

void LogRepositoryImpl::_log(LogLevel level, const std::string& message, std::exception_ptr error,
                             const core::StackTrace& given) {
    try {
        LogEvent event;
        event.level = level;
        event.message = message;
        // The time is taken here, on the caller's thread, so a posted record keeps the moment of
        // the call rather than the moment of the write.
        event.time = core::now();
        if (error) {
            event.errorText = core::describeError(error);
            event.stackTrace = given;
            if (event.stackTrace.empty()) {
                event.stackTrace = core::stackTraceOf(error);
            }
            if (event.stackTrace.empty()) {
                event.stackTrace = core::StackTrace::current(0, kCapturedFramesWithError);
            }
        } else {
            // Without an error the record shows where the facade was called; the frames of this
            // function are dropped by the formatter.
            event.stackTrace = core::StackTrace::current(0, kCapturedFramesWithoutError);
        }

        if (_onLoop()) {
            _write(event);
            return;
        }
        // The event is moved into the task. If the repository is destroyed before the task runs,
        // the weak pointer fails to lock and the record is dropped.
        boost::asio::post(loop_, [self = weak_from_this(), event = std::move(event)] {
            if (auto repository = self.lock()) {
                repository->_write(event);
            }
        });
    } catch (const std::exception& e) {
        // Failures while building or posting the event are reported on standard output and
        // swallowed, so a log call never throws.
        std::cout << "Could not log a record: " << e.what() << std::endl;
    }
}

void LogRepositoryImpl::_write(const LogEvent& event) {
    try {
        const std::vector<std::string> lines = formatter_.format(event);
        // The boxed lines are formatted once and serve both the boxed mirror and the file; the
        // journal form is built only for the journal mirror.
        if (mirror_ != StderrMirror::none) {
            std::string text;
            for (const auto& line :
                 mirror_ == StderrMirror::journal ? journalFormatter_.format(event) : lines) {
                text += line;
                text += '\n';
            }
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        }
        output_->output(lines);
    } catch (...) {
        // Logging never fails its caller; the failure is at least shown on standard output.
        const auto failure = std::current_exception();
        std::cout << "Could not write a log record: " << core::describeError(failure) << std::endl;
        for (const auto& frame : core::stackTraceOf(failure).frames()) {
            std::cout << frame << std::endl;
        }
    }
}

bool LogRepositoryImpl::_onLoop() const {
    // True only on a thread that is currently running the io_context; a call from anywhere else is
    // posted instead.
    return loop_.get_executor().running_in_this_thread();
}

void LogRepositoryImpl::flush() {
    if (_onLoop()) {
        output_->flush();
        return;
    }
    boost::asio::post(loop_, [self = weak_from_this()] {
        if (auto repository = self.lock()) {
            repository->output_->flush();
        }
    });
}

boost::asio::awaitable<void> LogRepositoryImpl::openLatestLogFile() {
    const fs::path path = getLogDirectoryPath(directory_) / kLatestFileName;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw core::GeneralError("Le dernier fichier de log n'existe pas.");
    }
    DesktopOpenOutcome outcome;
    try {
        outcome = co_await opener_->open(path);
    } catch (const std::exception& e) {
        // An opener that cannot start becomes a failed outcome, so both cases end in the same
        // GeneralError naming the path.
        outcome = DesktopOpenOutcome{false, e.what()};
    }
    if (!outcome.success) {
        throw core::GeneralError("Erreur lors de l'ouverture du fichier (" + path.string() +
                                 "): " + outcome.message);
    }
}

boost::asio::awaitable<void> LogRepositoryImpl::openLogsFolder() {
    // The opener's exit status is not looked at; only a failure to start it reaches the caller.
    co_await opener_->open(getLogDirectoryPath(directory_));
}

} // namespace orvane::log
