/*
 * Checks isJournalStream, which compares a "device:inode" text against the file a descriptor
 * refers to. Two fresh files give a matching and a non-matching descriptor; malformed texts and an
 * invalid descriptor must all give false.
 */
#include "core/platform/journal_stream.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using orvane::core::isJournalStream;

TEST(JournalStreamTest, OnlyTheStreamNamedByDeviceAndInodeIsTheJournal) {
    orvane::test::TempDir dir;
    const std::string stream = (dir.path() / "stream").string();
    const std::string other = (dir.path() / "other").string();
    const int fd = ::open(stream.c_str(), O_CREAT | O_RDWR, 0600);
    const int otherFd = ::open(other.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_GE(otherFd, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    // Built from the same fstat numbers the function must compare, in the "device:inode" form.
    const std::string named = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);

    EXPECT_TRUE(isJournalStream(named, fd));
    EXPECT_FALSE(isJournalStream(named, otherFd)) << "standard error sent elsewhere";
    // Empty, a lone colon, trailing junk, a missing half, and a negative device must each be
    // refused even with the right descriptor.
    for (const std::string& bad :
         {std::string(), std::string(":"), named + "x", std::to_string(status.st_dev),
          ":" + std::to_string(status.st_ino), "-1:" + std::to_string(status.st_ino)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isJournalStream(bad, fd));
    }
    EXPECT_FALSE(isJournalStream(named, -1));
    ::close(fd);
    ::close(otherFd);
}

} // namespace
