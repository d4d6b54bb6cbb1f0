/*
 * Tests openRegularFile, which gives a handle with a descriptor, size and identity for regular
 * files, following links, and nothing for other paths. readContent reads from the start each time
 * and returns what the file holds at read time.
 */
#include "core/fs/file_handle.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane::core;
using orvane::test::TempDir;
using orvane::test::writeFile;

TEST(FileHandleTest, OpensRegularFilesOnlyAndReadsThemFromTheStart) {
    TempDir dir;
    writeFile(dir / "a.jpg", "content");
    auto handle = openRegularFile(dir / "a.jpg");
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->fd);
    EXPECT_EQ(handle->size(), 7u);
    EXPECT_EQ(handle->identity, regularFileIdentity(dir / "a.jpg"));
    EXPECT_EQ(readContent(*handle), "content");
    EXPECT_EQ(readContent(*handle), "content") << "the descriptor's offset plays no part";

    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    EXPECT_TRUE(openRegularFile(dir / "link.jpg"));
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A missing file, a folder, a FIFO, a missing folder on the way, and a regular file used as a
    // folder all give no handle.
    for (const char* name : {"missing.jpg", "folder", "fifo", "missing/x.jpg", "a.jpg/x"}) {
        EXPECT_FALSE(openRegularFile(dir / name)) << name;
    }
}

TEST(FileHandleTest, AFileThatShrankGivesWhatIsThere) {
    TempDir dir;
    writeFile(dir / "a", "0123456789");
    auto handle = openRegularFile(dir / "a");
    ASSERT_TRUE(handle);
    // The handle was opened at 10 bytes. After truncation to 4, readContent returns the 4 bytes
    // that remain, with no error.
    fs::resize_file(dir / "a", 4);
    EXPECT_EQ(readContent(*handle), "0123");
}

} // namespace
