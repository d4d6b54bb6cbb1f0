/*
 * Checks the helpers that join a single file name under a root folder, and the atomic file writes.
 * Each name in the table is run against several root spellings. The boolean check, the path join
 * and the text join must agree, and an accepted name must land inside its root but never on it.
 * The atomic tests check that a rewrite leaves only the target file, and that a failed write keeps
 * the old content and leaves no temporary file.
 */
#include "core/fs/atomic_file.h"
#include "core/fs/safe_paths.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvane::core;
namespace fs = std::filesystem;

namespace {

TEST(SafePathsTest, OnlySingleFileNamesJoinUnderTheRoot) {
    // Among dotted names, only exactly "." and ".." are refused, so "..jpg" and "..." are ordinary
    // names. The last entry is three bytes with a NUL in the middle, built with an explicit
    // length.
    const std::pair<std::string, bool> cases[] = {
        {"photo.jpg", true},
        {"a b.jpg", true},
        {"..jpg", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"../x", false},
        {"/etc", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [name, ok] : cases) {
        EXPECT_EQ(isSingleFileName(name), ok) << name;
        // Whatever the root looks like, an accepted name stays inside it.
        for (const char* root : {"/root/folder", "/root/folder/", "relative/folder", "/a/../b", "/"}) {
            auto child = rootedChild(root, name);
            EXPECT_EQ(child.has_value(), ok) << root << " + " << name;
            // The text form is the same join, without building a path.
            auto text = rootedChildText(root, name);
            EXPECT_EQ(text.has_value(), ok) << root << " + " << name;
            if (child && text) {
                EXPECT_EQ(*text, child->native());
            }
            if (child) {
                EXPECT_TRUE(isInside(root, *child)) << *child;
                // Being inside is not enough: the join must name something below the root, not the
                // root itself.
                EXPECT_NE(fs::absolute(*child).lexically_normal(), fs::absolute(root).lexically_normal());
            }
        }
    }
    EXPECT_EQ(rootedChild("/root/folder", "x.jpg"), fs::path("/root/folder/x.jpg"));
    EXPECT_TRUE(isInside("/root", "/root/a/../b"));
    // The check works on the lexically normal form, so "/root/../other" leaves the root.
    // "/rootless" shares only a text prefix with "/root".
    EXPECT_FALSE(isInside("/root", "/root/../other"));
    EXPECT_FALSE(isInside("/root", "/rootless/a"));
}

TEST(AtomicFileTest, ReplacesTheFileAndLeavesNoTemporaryBehind) {
    orvane::test::TempDir dir;
    auto path = dir / "data.json";
    writeFileAtomically(path, "first");
    // The content is 15 bytes: six letters, one NUL and eight more. A write or read that stopped
    // at the NUL would fail the comparison.
    writeFileAtomically(path, std::string("second\0with nul", 15));
    EXPECT_EQ(readWholeFile(path), std::string("second\0with nul", 15));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(AtomicFileTest, FailureKeepsTheOldContentAndRemovesTheTemporary) {
    orvane::test::TempDir dir;
    auto path = dir / "data.json";
    writeFileAtomically(path, "old");
    // A directory in the way of the rename makes the write fail after the temporary was written.
    auto blocked = dir / "blocked";
    fs::create_directories(blocked / "inside");
    EXPECT_THROW(writeFileAtomically(blocked, "new"), std::system_error);
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "x", "new"), std::system_error);
    EXPECT_EQ(readWholeFile(path), "old");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    // Two entries remain: the file and the blocked directory. The missing folder is never created,
    // and no temporary is left.
    EXPECT_EQ(entries, 2);
    EXPECT_THROW(readWholeFile(dir / "nothing"), std::system_error);
}

} // namespace
