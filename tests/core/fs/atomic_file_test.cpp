#include "core/fs/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace {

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

} // namespace
