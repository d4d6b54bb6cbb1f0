/*
 * Tests LogRepositoryImpl from its facade methods down to the file: each record is formatted as a
 * boxed record, buffered in the file output and written to "main.log" in the log directory, and it
 * can be mirrored to standard error, boxed or as journal lines. The fixture builds the repository
 * on its own io_context with a 10 s flush delay, so nothing reaches the file until flushAndRead
 * calls flush inside a coroutine on that loop. Further tests cover records from other threads,
 * rotated file names, creation of the log directory, and the open-file and open-folder use cases
 * through a fake opener that records paths and can be set to fail.
 */
#include "features/log/data/repositories/log_repository_impl.h"

#include "core/async/app_loop.h"
#include "core/errors/errors.h"
#include "features/log/domain/usecases/open_latest_log_file_use_case.h"
#include "features/log/domain/usecases/open_logs_folder_use_case.h"

#include "support/async_test_support.h"
#include "support/features/log/domain/fake_desktop_opener.h"
#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;
using orvane::core::GeneralError;
using orvane::core::StackTrace;
using orvane::log::DesktopOpenOutcome;
using orvane::log::LogRepositoryImpl;
using orvane::log::StderrMirror;
using orvane::test::readFile;
using orvane::test::runAwaitable;
using orvane::test::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

const std::string kTop = "┌" + repeat("─", 99);
const std::string kMiddle = "├" + repeat("┄", 99);
const std::string kBottom = "└" + repeat("─", 99);
// regex_match needs the whole line to match, so the timestamp line must be exactly this.
const std::regex kTimeLine(R"(│ \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");

// Relies on the text ending in "\n", as every written line does; each terminated line becomes one
// element, with no empty element after the last.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// noinline keeps this function as its own stack frame, so its name shows up in the trace captured
// when it throws.
[[gnu::noinline]] void raiseTheError() {
    // A two-line message shows that error text is split across box lines.
    throw GeneralError("line one\nline two");
}

class LogRepositoryImplTest : public ::testing::Test {
protected:
    // getLogDirectoryPath creates the directory before the repository is built, as a later test
    // checks.
    std::shared_ptr<LogRepositoryImpl> makeRepository(boost::asio::io_context& loop,
                                                      StderrMirror mirror = StderrMirror::none) {
        orvane::log::CustomAdvancedFileOutput::Limits limits;
        limits.flushDelay = 10s;
        return std::make_shared<LogRepositoryImpl>(loop, LogRepositoryImpl::getLogDirectoryPath(logs), opener,
                                                   mirror, limits);
    }

    // Delivers what was posted to the loop, writes the buffer and reads "main.log" back.
    std::vector<std::string> flushAndRead() {
        runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
            repository->flush();
            co_return;
        }());
        return splitLines(readFile(logs / "main.log"));
    }

    boost::asio::io_context io;
    TempDir tmp;
    fs::path logs = tmp / "support" / "logs";
    std::shared_ptr<orvane::test::FakeDesktopOpener> opener =
        std::make_shared<orvane::test::FakeDesktopOpener>();
    // Members are initialized in declaration order, so this must stay after logs and opener, which
    // it reads.
    std::shared_ptr<LogRepositoryImpl> repository = makeRepository(io);
};

TEST_F(LogRepositoryImplTest, InfoRecordIsEightLinesWithTheFacadeAsItsOnlyFrame) {
    repository->logInfo("first line\nsecond line");
    const auto lines = flushAndRead();
    // Top, frame, middle, time, middle, two message lines and bottom give 8 lines; the frame is
    // logInfo itself, since the pipeline's own frames are skipped.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], kTop);
    EXPECT_THAT(lines[1], ::testing::StartsWith("│ #0   "));
    EXPECT_THAT(lines[1], HasSubstr("LogRepositoryImpl::logInfo"));
    EXPECT_EQ(lines[2], kMiddle);
    EXPECT_TRUE(std::regex_match(lines[3], kTimeLine)) << lines[3];
    EXPECT_EQ(lines[4], kMiddle);
    EXPECT_EQ(lines[5], "│ first line");
    EXPECT_EQ(lines[6], "│ second line");
    EXPECT_EQ(lines[7], kBottom);
}

TEST_F(LogRepositoryImplTest, WarningRecordNamesTheWarningFacade) {
    repository->logWarning("careful");
    const auto lines = flushAndRead();
    // One message line makes 7 lines.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_THAT(lines[1], HasSubstr("LogRepositoryImpl::logWarning"));
    EXPECT_EQ(lines[5], "│ careful");
}

TEST_F(LogRepositoryImplTest, ExceptionRecordShowsTheErrorAndFiveOfTheGivenFrames) {
    std::vector<std::string> frames;
    for (int i = 0; i < 8; ++i) {
        // The given frames use "#i" and six spaces, and the output re-spaces them to three.
        frames.push_back("#" + std::to_string(i) + "      Frame" + std::to_string(i) +
                         ".call (file.cpp:" + std::to_string(10 + i) + ")");
    }
    repository->logException("[DEBUG] PatientRepositoryImpl: Error in getPatients",
                             std::make_exception_ptr(GeneralError("disk gone")),
                             StackTrace::fromLines(frames));
    const auto lines = flushAndRead();
    // Top, one error line, middle, five frames, middle, time, middle, message and bottom give 13
    // lines.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], kTop);
    // A GeneralError is shown with the "Exception: " prefix, the same text its what() gives.
    EXPECT_EQ(lines[1], "│ Exception: disk gone");
    EXPECT_EQ(lines[2], kMiddle);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[3 + i], "│ #" + std::to_string(i) + "   Frame" + std::to_string(i) +
                                    ".call (file.cpp:" + std::to_string(10 + i) + ")");
    }
    EXPECT_EQ(lines[8], kMiddle);
    EXPECT_TRUE(std::regex_match(lines[9], kTimeLine)) << lines[9];
    EXPECT_EQ(lines[10], kMiddle);
    EXPECT_EQ(lines[11], "│ [DEBUG] PatientRepositoryImpl: Error in getPatients");
    EXPECT_EQ(lines[12], kBottom);
}

TEST_F(LogRepositoryImplTest, WithoutAGivenTraceTheErrorsOwnTraceIsShown) {
    // Throwing and catching yields an exception_ptr whose trace was captured at the throw; since
    // no trace is passed, the repository shows that one.
    std::exception_ptr error;
    try {
        raiseTheError();
    } catch (...) {
        error = std::current_exception();
    }
    repository->logException("Unhandled error", error);
    const auto lines = flushAndRead();
    // Only a lower bound, enough to index the lines checked below.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[1], "│ Exception: line one");
    EXPECT_EQ(lines[2], "│ line two");
    EXPECT_EQ(lines[3], kMiddle);
    EXPECT_THAT(lines[4], ::testing::StartsWith("│ #0   "));
    EXPECT_THAT(lines[4], HasSubstr("raiseTheError"));
    // rfind with position 0 only matches at the start, so this counts lines beginning with "│ #",
    // the frame lines.
    const auto frameCount = std::count_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.rfind("│ #", 0) == 0; });
    EXPECT_EQ(frameCount, 5);
}

TEST_F(LogRepositoryImplTest, AnErrorWithoutTraceShowsTheCurrentStackFromTheFacade) {
    // A std::runtime_error gets no "Exception: " prefix and has no trace of its own, so the frames
    // come from the facade call.
    repository->logException("plain", std::make_exception_ptr(std::runtime_error("raw failure")));
    const auto lines = flushAndRead();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "│ raw failure");
    EXPECT_THAT(lines[3], HasSubstr("LogRepositoryImpl::logException"));
}

TEST_F(LogRepositoryImplTest, RecordsFromOtherThreadsArePostedToTheLoopAndStayWhole) {
    orvane::core::AppLoop loop;
    loop.start();
    // Moves the repository onto the AppLoop's context, so the threads below log into a loop they
    // do not run.
    repository = makeRepository(loop.context());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                repository->logInfo("thread " + std::to_string(t) + " record " + std::to_string(i));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Called after all the threads joined, so every record has been handed to the repository.
    repository->flush();
    loop.stop();
    repository.reset(); // before its loop goes

    const auto lines = splitLines(readFile(logs / "main.log"));
    // 200 records of 7 lines each, since every message is a single line.
    ASSERT_EQ(lines.size(), 200u * 7);
    std::set<std::string> messages;
    for (std::size_t r = 0; r < 200; ++r) {
        // Borders at every seventh line show that no record was split or interleaved with another.
        EXPECT_EQ(lines[r * 7], kTop);
        messages.insert(lines[r * 7 + 5]);
        EXPECT_EQ(lines[r * 7 + 6], kBottom);
    }
    // 200 distinct messages mean no record was lost or written twice.
    EXPECT_EQ(messages.size(), 200u);
    EXPECT_TRUE(messages.count("│ thread 3 record 49"));
}

TEST_F(LogRepositoryImplTest, RecordsCanBeMirroredToStandardError) {
    // The mirror writes during logInfo, while the file still only holds the record in its buffer.
    repository = makeRepository(io, StderrMirror::boxed);
    ::testing::internal::CaptureStderr();
    runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
        repository->logInfo("mirrored message");
        co_return;
    }());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The boxed mirror shows the same lines as the file record, each ended by "\n".
    EXPECT_THAT(err, HasSubstr(kTop + "\n"));
    EXPECT_THAT(err, HasSubstr("│ mirrored message\n"));
    EXPECT_EQ(flushAndRead()[5], "│ mirrored message");
}

// For a service, standard error is the journal: one line per record with its priority, while the log
// file keeps its boxed records.
TEST_F(LogRepositoryImplTest, RecordsMirroredToTheJournalAreOneLineWithTheirPriority) {
    repository = makeRepository(io, StderrMirror::journal);
    ::testing::internal::CaptureStderr();
    runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
        repository->logInfo("started");
        repository->logWarning("slow disk");
        co_return;
    }());
    // Journal mirroring gives one tagged line per record, <6> for info and <4> for warning, with
    // no borders or frames.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "<6>started\n<4>slow disk\n");
    EXPECT_EQ(flushAndRead()[5], "│ started");
}

TEST_F(LogRepositoryImplTest, RotatedFileNamesCarryTheDayAndSixRandomHexDigits) {
    // The day in the name depends on the local time zone, so TZ is pinned.
    setenv("TZ", "UTC", 1);
    tzset();
    const auto time = orvane::core::fromMillisecondsSinceEpoch(1765717509042); // 2025-12-14 UTC
    const std::string first = LogRepositoryImpl::rotatedLogFileName(time);
    const std::string second = LogRepositoryImpl::rotatedLogFileName(time);
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(log_14-12-2025_[0-9a-f]{6}\.log)"))) << first;
    EXPECT_TRUE(std::regex_match(second, std::regex(R"(log_14-12-2025_[0-9a-f]{6}\.log)"))) << second;
    // Two names for the same instant differ only by their random hex part.
    EXPECT_NE(first, second);
}

TEST_F(LogRepositoryImplTest, LogDirectoryIsCreatedWhenMissingAndStaysTheSame) {
    const auto dir = tmp / "elsewhere" / "logs";
    EXPECT_EQ(LogRepositoryImpl::getLogDirectoryPath(dir), dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(LogRepositoryImpl::getLogDirectoryPath(dir), dir);
    orvane::test::writeFile(tmp / "file", "x");
    // A regular file where a parent folder should be makes creation throw instead of returning the
    // path.
    EXPECT_THROW(LogRepositoryImpl::getLogDirectoryPath(tmp / "file" / "logs"), fs::filesystem_error);
}

TEST_F(LogRepositoryImplTest, OpeningTheLatestFileBeforeAnythingWasWrittenFails) {
    // Nothing has been logged, so main.log does not exist yet.
    orvane::log::OpenLatestLogFileUseCase useCase(*repository);
    try {
        runAwaitable(io, useCase.execute());
        FAIL() << "no error";
    } catch (const GeneralError& e) {
        EXPECT_EQ(e.message(), "Le dernier fichier de log n'existe pas.");
        // what() adds "Exception: " in front of message().
        EXPECT_STREQ(e.what(), "Exception: Le dernier fichier de log n'existe pas.");
    }
    // The opener is never called when the file is missing.
    EXPECT_TRUE(opener->opened.empty());
}

TEST_F(LogRepositoryImplTest, OpeningTheLatestFileReportsTheOpenersFailure) {
    repository->logInfo("something");
    // Called only to get main.log onto disk before opening it.
    flushAndRead();
    const auto path = logs / "main.log";

    runAwaitable(io, repository->openLatestLogFile());
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], path);

    // An outcome that reports failure is turned into an error naming the path, followed by the
    // opener's text.
    opener->outcome = DesktopOpenOutcome{false, "xdg-open exited with status 3"};
    try {
        runAwaitable(io, repository->openLatestLogFile());
        FAIL() << "no error";
    } catch (const GeneralError& e) {
        EXPECT_EQ(e.message(), "Erreur lors de l'ouverture du fichier (" + path.string() +
                                   "): xdg-open exited with status 3");
    }

    // A failure to start is reported with the same prefix; only the start is compared, since the
    // text after it can vary.
    opener->cannotStart = true;
    try {
        runAwaitable(io, repository->openLatestLogFile());
        FAIL() << "no error";
    } catch (const GeneralError& e) {
        EXPECT_THAT(e.message(), ::testing::StartsWith("Erreur lors de l'ouverture du fichier (" +
                                                       path.string() + "): Could not start xdg-open"));
    }
}

TEST_F(LogRepositoryImplTest, OpeningTheFolderIgnoresTheOutcomeButNotAFailureToStart) {
    orvane::log::OpenLogsFolderUseCase useCase(*repository);
    // The folder use case ignores an outcome that reports failure.
    opener->outcome = DesktopOpenOutcome{false, "exit 4"};
    EXPECT_NO_THROW(runAwaitable(io, useCase.execute()));
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], logs);

    fs::remove_all(logs);
    opener->cannotStart = true;
    // A failure to start comes through as std::system_error rather than GeneralError.
    EXPECT_THROW(runAwaitable(io, useCase.execute()), std::system_error);
    EXPECT_TRUE(fs::is_directory(logs)) << "the folder is made again before opening it";
}

} // namespace
