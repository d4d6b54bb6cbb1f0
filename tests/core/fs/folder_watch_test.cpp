#include "core/fs/folder_watch.h"

#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using orvane::core::FolderWatch;
using orvane::test::TempDir;
using orvane::test::writeFile;

class FolderWatchTest : public ::testing::Test {
protected:
    TempDir temp;
    fs::path folder = temp / "patient" / "medias";
    boost::asio::io_context io;
    FolderWatch watch{io.get_executor()};

    void SetUp() override {
        writeFile(folder / "a_1.jpg", "a");
        if (!watch.look(folder, "a_1.jpg").mark) {
            GTEST_SKIP() << "the temporary folder is not on a local disk that reports changes";
        }
    }

    // The loop's next turn, where reported changes are read.
    void nextTurn() {
        io.restart();
        io.poll();
    }
};

TEST_F(FolderWatchTest, AMarkTurnsOnWhenTheFileOrItsFolderChanges) {
    const struct {
        const char* change;
        std::function<void(const fs::path& folder)> make;
    } cases[] = {
        {"removed",
         [](const fs::path& f) {
             fs::remove(f / "a_1.jpg");
         }},
        {"renamed away",
         [](const fs::path& f) {
             fs::rename(f / "a_1.jpg", f / "b_1.jpg");
         }},
        {"another file renamed over it",
         [](const fs::path& f) {
             writeFile(f / "a_1.jpg.tmp", "new");
             fs::rename(f / "a_1.jpg.tmp", f / "a_1.jpg");
         }},
        // A photograph replaced in place, or touched by a program that keeps its content but not its
        // dates or rights: its last change moves.
        {"rewritten in place",
         [](const fs::path& f) {
             writeFile(f / "a_1.jpg", "rewritten in place");
         }},
        {"its rights changed",
         [](const fs::path& f) {
             fs::permissions(f / "a_1.jpg", fs::perms::owner_read);
         }},
        {"its modification time set back",
         [](const fs::path& f) {
             fs::last_write_time(f / "a_1.jpg", fs::last_write_time(f / "a_1.jpg") - std::chrono::hours(1));
         }},
        {"replaced by a folder",
         [](const fs::path& f) {
             fs::remove(f / "a_1.jpg");
             fs::create_directory(f / "a_1.jpg");
         }},
        {"its folder removed",
         [](const fs::path& f) {
             fs::remove_all(f);
         }},
        {"its folder renamed",
         [](const fs::path& f) {
             fs::rename(f, f.parent_path() / "medias.old");
         }},
    };
    for (const auto& c : cases) {
        for (bool caughtUp : {false, true}) {
            SCOPED_TRACE(std::string(c.change) + (caughtUp ? ", caught up" : ", next turn"));
            fs::remove_all(temp / "patient");
            writeFile(folder / "a_1.jpg", "a");
            writeFile(folder / "other_1.jpg", "other");
            nextTurn(); // the watch of the folder removed above goes
            auto seen = watch.look(folder, "a_1.jpg");
            ASSERT_TRUE(seen.regularFile);
            ASSERT_TRUE(seen.mark);
            nextTurn();
            EXPECT_FALSE(*seen.mark);

            c.make(folder);
            if (caughtUp) {
                watch.catchUp();
            } else {
                nextTurn();
            }
            EXPECT_TRUE(*seen.mark);
            EXPECT_EQ(watch.look(folder, "a_1.jpg").regularFile, fs::is_regular_file(folder / "a_1.jpg"));
        }
    }
}

TEST_F(FolderWatchTest, OtherChangesLeaveTheMarkOff) {
    auto seen = watch.look(folder, "a_1.jpg");
    writeFile(folder / "b_1.jpg", "b");
    fs::permissions(folder / "b_1.jpg", fs::perms::owner_read);
    fs::remove(folder / "b_1.jpg");
    // Reading it changes nothing.
    EXPECT_EQ(orvane::test::readFile(folder / "a_1.jpg"), "a");
    fs::create_directory(temp / "patient" / "thumb");
    nextTurn();
    watch.catchUp();
    EXPECT_FALSE(*seen.mark);
    EXPECT_EQ(watch.look(folder, "a_1.jpg").mark, seen.mark) << "one mark per file";
}

// More changes than the kernel can queue before the loop reads them: the reports of some are lost, so
// every mark turns on, whichever files the lost reports were about. The queue is overflowed for real
// (by renames of another file, which turn no mark on by themselves), with the machine's own limit.
TEST_F(FolderWatchTest, AnOverflowedQueueTurnsEveryMarkOn) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > (1 << 20)) {
        GTEST_SKIP() << "the kernel's queue limit cannot be read, or is too large to fill here";
    }
    writeFile(temp / "other" / "b_1.jpg", "b");
    auto seen = watch.look(folder, "a_1.jpg");
    auto elsewhere = watch.look(temp / "other", "b_1.jpg");
    ASSERT_TRUE(elsewhere.mark);
    writeFile(folder / "x.jpg", "x");
    nextTurn();
    ASSERT_FALSE(*seen.mark);
    // Each rename queues two reports (the name moved from, the name moved to).
    for (long i = 0; i <= limit / 2; ++i) {
        fs::rename(folder / (i % 2 == 0 ? "x.jpg" : "y.jpg"), folder / (i % 2 == 0 ? "y.jpg" : "x.jpg"));
    }
    nextTurn();
    EXPECT_TRUE(*seen.mark);
    EXPECT_TRUE(*elsewhere.mark) << "a mark of another folder";
    // Watching goes on afterwards.
    auto again = watch.look(folder, "a_1.jpg");
    ASSERT_TRUE(again.mark);
    EXPECT_FALSE(*again.mark);
    fs::remove(folder / "a_1.jpg");
    nextTurn();
    EXPECT_TRUE(*again.mark);
}

TEST_F(FolderWatchTest, LooksSeeWhatStatSeesAndOnlyPlainFilesGetMarks) {
    writeFile(temp / "elsewhere.jpg", "target");
    fs::create_symlink(temp / "elsewhere.jpg", folder / "link_1.jpg");
    fs::create_symlink(temp / "missing.jpg", folder / "dangling_1.jpg");
    fs::create_directory(folder / "folder_1.jpg");

    auto link = watch.look(folder, "link_1.jpg");
    EXPECT_TRUE(link.regularFile);
    EXPECT_FALSE(link.mark) << "what a link points to can change anywhere";
    for (const char* name : {"dangling_1.jpg", "folder_1.jpg", "missing_1.jpg", "..", "../medias", ""}) {
        SCOPED_TRACE(name);
        auto seen = watch.look(folder, name);
        EXPECT_FALSE(seen.regularFile);
        EXPECT_FALSE(seen.mark);
    }
    auto inMissingFolder = watch.look(temp / "patient" / "edited", "a_1.jpg");
    EXPECT_FALSE(inMissingFolder.regularFile);
    EXPECT_FALSE(inMissingFolder.mark);

    // A folder made after a failed look is watched from its first look on.
    writeFile(temp / "patient" / "edited" / "a_1.jpg", "edit");
    auto edit = watch.look(temp / "patient" / "edited", "a_1.jpg");
    ASSERT_TRUE(edit.mark);
    fs::remove(temp / "patient" / "edited" / "a_1.jpg");
    nextTurn();
    EXPECT_TRUE(*edit.mark);
}

TEST_F(FolderWatchTest, PastItsLimitItStartsAfreshAndStillReports) {
    FolderWatch small{io.get_executor(), 2};
    std::vector<FolderWatch::Mark> marks;
    for (const char* name : {"p1", "p2", "p3"}) {
        writeFile(temp / name / "a_1.jpg", "a");
        marks.push_back(small.look(temp / name, "a_1.jpg").mark);
        ASSERT_TRUE(marks.back());
    }
    EXPECT_TRUE(*marks[0]);
    EXPECT_TRUE(*marks[1]);
    EXPECT_FALSE(*marks[2]);
    fs::remove(temp / "p3" / "a_1.jpg");
    nextTurn();
    EXPECT_TRUE(*marks[2]);
}

} // namespace
