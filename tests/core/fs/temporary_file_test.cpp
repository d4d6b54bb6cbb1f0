// Temporary files: their content appears under the real name only when committed, whole; dropped
// ones leave nothing behind.
#include "core/fs/temporary_file.h"

#include "core/fs/atomic_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace {

using namespace orvane;
namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TemporaryFileTest, CommitMovesTheWholeContentUnderItsNameInAnotherFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "staging");
    fs::create_directories(dir / "medias");
    test::writeFile(dir / "medias" / "a.jpg", "old");
    auto file = core::TemporaryFile::create(dir / "staging");
    ASSERT_TRUE(core::isTemporaryFileName(file.path().filename().string()));
    file.append("first part, ");
    file.clear(); // a later file part replaces an earlier one
    file.append("photo");
    file.append(" bytes");
    EXPECT_EQ(file.size(), 11u);
    EXPECT_EQ(test::readFile(dir / "medias" / "a.jpg"), "old");
    file.commitAs(dir / "medias" / "a.jpg");
    EXPECT_EQ(test::readFile(dir / "medias" / "a.jpg"), "photo bytes");
    EXPECT_TRUE(namesIn(dir / "staging").empty());
    EXPECT_TRUE(file.path().empty());
}

TEST(TemporaryFileTest, ADroppedOrMovedFromFileLeavesOneFileAtMost) {
    test::TempDir dir;
    {
        auto file = core::TemporaryFile::create(dir.path());
        file.append("never stored");
        EXPECT_EQ(namesIn(dir.path()).size(), 1u);
        auto moved = std::move(file);
        moved.append("!");
        EXPECT_EQ(namesIn(dir.path()).size(), 1u);
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
    // A failed commit (a folder that is not there) keeps the content aside until the file is dropped.
    {
        auto file = core::TemporaryFile::create(dir.path());
        file.append("x");
        EXPECT_THROW(file.commitAs(dir / "missing" / "a.jpg"), std::system_error);
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
    EXPECT_THROW(core::TemporaryFile::create(dir / "missing"), std::system_error);
}

} // namespace
