/*
 * Tests CustomAdvancedFileOutput's delayed flushing, the 2000-line early write, size-based
 * rotation, pruning of old ".log" files, folder re-creation and how it handles a folder it cannot
 * write. The fixture owns the io_context that carries the output's flush timer, and tests pump it
 * in 5 ms slices through runUntil and runFor, so a delayed write happens only while a test lets
 * the loop run. The rotated-name callback ignores its time argument and reads the fixture's
 * rotatedName through the captured this, so a test can change the name before the output rotates.
 * Every test works inside its own TempDir.
 */
#include "features/log/data/repositories/custom_advanced_file_output.h"

#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using orvane::log::CustomAdvancedFileOutput;
using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> numberedLines(std::size_t count, const std::string& prefix = "line ") {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        lines.push_back(prefix + std::to_string(i));
    }
    return lines;
}

// Each line gets its own "\n", so {"a","b"} becomes "a\nb\n" and an empty vector becomes an empty
// string, matching what the output writes.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

// extension() is compared case-sensitively and only the last dot counts, so "MAIN.LOG" and
// "archive.log.gz" are not counted, and is_regular_file skips the directory "folder.log".
std::size_t countLogFiles(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ".log") {
            ++n;
        }
    }
    return n;
}

class FileOutputTest : public ::testing::Test {
protected:
    // The 10 s default keeps the timer from firing during a test unless the test passes a shorter
    // delay.
    std::unique_ptr<CustomAdvancedFileOutput> makeOutput(fs::path dir,
                                                         std::chrono::milliseconds delay = 10s) {
        CustomAdvancedFileOutput::Limits limits;
        limits.flushDelay = delay;
        return std::make_unique<CustomAdvancedFileOutput>(
            io.get_executor(), std::move(dir), [this](orvane::core::TimePoint) { return rotatedName; },
            limits);
    }

    // Drives the loop until `done` holds or `timeout` passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        // A steady clock keeps a wall-clock change from stretching or cutting the deadline.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // run_for leaves the context stopped once it runs out of work, so without restart
            // every later slice would return at once and the timer would never fire.
            io.restart();
            io.run_for(5ms);
        }
        // Checks once more after the loop, so a condition met during the last slice still counts
        // as success.
        return done();
    }

    void runFor(std::chrono::milliseconds duration) {
        // The condition never holds, so the loop is pumped for the full duration.
        runUntil([] { return false; }, duration);
    }

    boost::asio::io_context io;
    TempDir tmp;
    fs::path logs = tmp / "logs";
    std::string rotatedName = "log_14-12-2025_3fa9c1.log";
};

TEST_F(FileOutputTest, AFewLinesAreWrittenOnlyOnceTheDelayHasPassed) {
    auto output = makeOutput(logs, 150ms);
    const auto lines = numberedLines(5);
    const auto start = std::chrono::steady_clock::now();
    // The lines are only buffered here, so no file exists until the loop runs the timer.
    output->output(lines);
    EXPECT_TRUE(output->hasPendingFlush());
    EXPECT_FALSE(fs::exists(logs / "main.log"));

    ASSERT_TRUE(runUntil([&] { return fs::exists(logs / "main.log"); }, 5s));
    // Shows the write waited for the whole 150 ms delay and did not happen as soon as the loop
    // first ran.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(readFile(logs / "main.log"), joined(lines));
    EXPECT_FALSE(output->hasPendingFlush());
}

TEST_F(FileOutputTest, APendingTimerIsNotRestartedByLaterLines) {
    auto output = makeOutput(logs, 1000ms);
    output->output({"first"});
    // 600 ms into the 1000 ms delay, the timer armed by "first" is still pending.
    runFor(600ms);
    output->output({"second"});
    // Restarting the timer would push the write to about 1600 ms.
    runFor(700ms);
    // After about 1300 ms in total, only the timer armed by "first" can have fired, and it wrote
    // both buffered lines together.
    ASSERT_TRUE(fs::exists(logs / "main.log"));
    EXPECT_EQ(readFile(logs / "main.log"), "first\nsecond\n");
}

TEST_F(FileOutputTest, ABufferReaching2000LinesIsWrittenAtOnceAndTheTimerIsCancelled) {
    auto output = makeOutput(logs);
    output->output({"opening"});
    // 1 + 1998 gives 1999 buffered lines, one short of the 2000 that forces a write.
    output->output(numberedLines(1998));
    EXPECT_FALSE(fs::exists(logs / "main.log")) << "1999 lines wait for the timer";
    EXPECT_TRUE(output->hasPendingFlush());

    // The 2000th line writes the file during this call, with no run of the loop.
    output->output({"the 2000th"});
    ASSERT_TRUE(fs::exists(logs / "main.log"));
    auto lines = numberedLines(1998);
    lines.insert(lines.begin(), "opening");
    lines.push_back("the 2000th");
    EXPECT_EQ(readFile(logs / "main.log"), joined(lines));
    EXPECT_FALSE(output->hasPendingFlush());

    // The cancelled timer's callback must not write the next line early.
    output->output({"after"});
    runFor(50ms);
    EXPECT_EQ(readFile(logs / "main.log"), joined(lines));
    // "after" armed a fresh timer, because the buffer was empty again.
    EXPECT_TRUE(output->hasPendingFlush());
}

// Size main.log has before the batch, and whether that size should make the output rotate it.
struct RotationCase {
    std::uintmax_t size;
    bool rotated;
};

class FileOutputRotationTest : public FileOutputTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(FileOutputRotationTest, MainLogIsCopiedAsideAndEmptiedOnlyOnceFull) {
    fs::create_directories(logs);
    { std::ofstream create(logs / "main.log"); }
    // resize_file pads the file with zero bytes up to the exact size the case needs.
    fs::resize_file(logs / "main.log", GetParam().size);
    auto output = makeOutput(logs);
    output->output({"new batch", "second line"});
    // flush writes at once, so the check below needs no loop run.
    output->flush();

    if (GetParam().rotated) {
        ASSERT_TRUE(fs::exists(logs / rotatedName));
        // The rotated copy keeps the old contents byte for byte, and main.log then holds only the
        // new batch.
        EXPECT_EQ(fs::file_size(logs / rotatedName), GetParam().size);
        EXPECT_EQ(readFile(logs / "main.log"), "new batch\nsecond line\n");
    } else {
        EXPECT_FALSE(fs::exists(logs / rotatedName));
        // Below the limit, the batch is appended after the existing bytes.
        EXPECT_EQ(fs::file_size(logs / "main.log"),
                  GetParam().size + std::string("new batch\nsecond line\n").size());
    }
}

// The cases straddle 10'240'000 bytes: exactly that size and one byte more rotate, while one byte
// less and an empty file do not.
INSTANTIATE_TEST_SUITE_P(SizeLimit, FileOutputRotationTest,
                         ::testing::Values(RotationCase{10'240'000, true}, RotationCase{10'240'001, true},
                                           RotationCase{10'239'999, false}, RotationCase{0, false}));

TEST_F(FileOutputTest, AFailedCopyKeepsMainLogAndStillAppendsTheBatch) {
    writeFile(logs / "main.log", "old\n");
    fs::resize_file(logs / "main.log", 10'240'000);
    // This subfolder does not exist under logs, so copying main.log aside fails.
    rotatedName = "no-such-folder/log_x.log";
    auto output = makeOutput(logs);
    output->output({"batch"});
    output->flush();
    // 10'240'000 + 6 for "batch\n": after the failed copy, main.log is neither emptied nor
    // replaced, and the batch is appended.
    EXPECT_EQ(fs::file_size(logs / "main.log"), 10'240'000u + 6);
}

TEST_F(FileOutputTest, OnlyTheNewest20LogFilesAreKeptAndOtherFilesAreLeftAlone) {
    fs::create_directories(logs);
    const auto now = fs::file_time_type::clock::now();
    // main.log and 24 rotated files, each older than the previous one.
    writeFile(logs / "main.log", "current\n");
    // main.log is the newest ".log" file, one hour old.
    fs::last_write_time(logs / "main.log", now - 1h);
    for (int i = 1; i <= 24; ++i) {
        auto path = logs / ("log_" + std::to_string(i) + ".log");
        writeFile(path, "old\n");
        // log_i is i + 1 hours old, so a higher number means an older file.
        fs::last_write_time(path, now - std::chrono::hours(1 + i));
    }
    for (const char* other : {"notes.txt", "archive.log.gz", "MAIN.LOG"}) {
        writeFile(logs / other, "keep\n");
        // These names are the oldest files of all, so they would be deleted first if pruning
        // counted them.
        fs::last_write_time(logs / other, now - 1000h);
    }
    fs::create_directories(logs / "folder.log");
    fs::last_write_time(logs / "folder.log", now - 1000h);

    auto output = makeOutput(logs);
    output->output({"batch"});
    output->flush();

    // main.log and log_1 to log_19 make 20; log_20 to log_24, the five oldest, are removed.
    EXPECT_EQ(countLogFiles(logs), 20u);
    EXPECT_TRUE(fs::exists(logs / "main.log"));
    for (int i = 1; i <= 19; ++i) {
        EXPECT_TRUE(fs::exists(logs / ("log_" + std::to_string(i) + ".log"))) << i;
    }
    for (int i = 20; i <= 24; ++i) {
        EXPECT_FALSE(fs::exists(logs / ("log_" + std::to_string(i) + ".log"))) << i;
    }
    for (const char* other : {"notes.txt", "archive.log.gz", "MAIN.LOG", "folder.log"}) {
        EXPECT_TRUE(fs::exists(logs / other)) << other;
    }
}

TEST_F(FileOutputTest, AMissingLogFolderIsCreatedAgainAtTheNextWrite) {
    // Three levels below tmp are missing, so the first write has to create all of them.
    const auto deep = tmp / "a" / "b" / "logs";
    auto output = makeOutput(deep);
    output->output({"one"});
    output->flush();
    EXPECT_EQ(readFile(deep / "main.log"), "one\n");

    // Removes main.log along with its folders, so the next write recreates both and the file holds
    // only "two".
    fs::remove_all(tmp / "a");
    output->output({"two"});
    output->flush();
    EXPECT_EQ(readFile(deep / "main.log"), "two\n");
}

TEST_F(FileOutputTest, AFolderThatCannotBeWrittenDropsTheLinesSilently) {
    // A regular file where a parent folder should be: no user, root included, can write below it.
    writeFile(tmp / "not-a-folder", "x");
    // create_directories cannot succeed here, because the parent path is a regular file.
    auto output = makeOutput(tmp / "not-a-folder" / "logs");
    output->output({"lost"});
    EXPECT_NO_THROW(output->flush());
    EXPECT_FALSE(fs::exists(tmp / "not-a-folder" / "logs"));
    // The failed write empties the buffer rather than keeping the lines for a retry.
    EXPECT_FALSE(output->hasPendingFlush());

    // Later lines are handled as usual once the folder can be written again.
    fs::remove(tmp / "not-a-folder");
    output->output({"kept"});
    output->flush();
    // "lost" is absent, confirming the dropped lines were not retried.
    EXPECT_EQ(readFile(tmp / "not-a-folder" / "logs" / "main.log"), "kept\n");
}

TEST_F(FileOutputTest, DestroyingTheOutputWritesWhatIsBuffered) {
    auto output = makeOutput(logs);
    output->output({"last words"});
    // Destroying the output writes the buffer at once, with no run of the loop.
    output.reset();
    EXPECT_EQ(readFile(logs / "main.log"), "last words\n");
    runFor(20ms); // the cancelled timer's callback runs harmlessly
}

} // namespace
