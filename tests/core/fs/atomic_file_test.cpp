#include "core/fs/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <system_error>

namespace {

using orvane::core::readRegularFile;
using orvane::core::readWholeFile;
using orvane::test::TempDir;
using orvane::test::writeFile;

TEST(ReadWholeFileTest, ReadsFilesOfAnySizeWhole) {
    TempDir dir;
    // Sizes around the first read and the growth steps, with bytes that differ along the file.
    for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 200001u}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            content[i] = static_cast<char>(i * 7 + i / 251);
        }
        auto path = dir / ("file" + std::to_string(size));
        writeFile(path, content);
        EXPECT_EQ(readWholeFile(path), content) << size;
    }
}

TEST(ReadWholeFileTest, ReadsFilesThatReportNoSize) {
    // Files under /proc report a size of 0 but have content.
    auto status = readWholeFile("/proc/self/status");
    EXPECT_NE(status.find("VmHWM:"), std::string::npos);
}

TEST(ReadWholeFileTest, MissingFileFails) {
    TempDir dir;
    EXPECT_THROW(readWholeFile(dir / "missing"), std::system_error);
}

TEST(ReadRegularFileTest, GivesRegularFilesAndNothingForOtherNames) {
    TempDir dir;
    writeFile(dir / "photo_thumb.jpg", "thumb");
    writeFile(dir / "empty.jpg", "");
    std::filesystem::create_symlink(dir / "photo_thumb.jpg", dir / "link.jpg");
    std::filesystem::create_directories(dir / "folder.jpg");
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);

    EXPECT_EQ(readRegularFile(dir / "photo_thumb.jpg"), "thumb");
    EXPECT_EQ(readRegularFile(dir / "empty.jpg"), "");
    EXPECT_EQ(readRegularFile(dir / "link.jpg"), "thumb") << "links are followed";
    EXPECT_EQ(readRegularFile(dir / "missing.jpg"), std::nullopt);
    EXPECT_EQ(readRegularFile(dir / "no_folder" / "x.jpg"), std::nullopt);
    EXPECT_EQ(readRegularFile(dir / "photo_thumb.jpg" / "x.jpg"), std::nullopt) << "a file on the way";
    EXPECT_EQ(readRegularFile(dir / "folder.jpg"), std::nullopt);
    EXPECT_EQ(readRegularFile(dir / "fifo.jpg"), std::nullopt) << "not waited on";
}

} // namespace
