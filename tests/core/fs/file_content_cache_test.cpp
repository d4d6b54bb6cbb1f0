/*
 * Tests FileContentCache, which is built with a total byte budget and a per-file size limit. read
 * returns a file's current content, or nullopt for missing paths and folders. It keeps content
 * only within the two limits and evicts the least recently used entry first. open returns either a
 * shared kept buffer or an open descriptor, together with an identity that changes when the file
 * is replaced.
 */
#include "core/fs/file_content_cache.h"

#include "core/fs/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using orvane::core::FileContentCache;
using orvane::core::readContent;
using orvane::core::writeFileAtomically;
using orvane::test::TempDir;
using orvane::test::writeFile;

// Whatever the cache kept, every read must reflect the file now: replaced by rename, rewritten in
// place with a new size, or removed. Removal also drops the entry, bringing keptBytes to 0.
TEST(FileContentCacheTest, GivesTheFileAsItIsNowWhateverWasKept) {
    TempDir dir;
    FileContentCache cache(1 << 20, 1 << 16);
    auto thumb = dir / "a_1_thumb.jpg";
    writeFile(thumb, "first");
    EXPECT_EQ(cache.read(thumb), "first");
    EXPECT_TRUE(cache.holds(thumb));
    EXPECT_EQ(cache.read(thumb), "first");

    // Regenerated: written aside and renamed over, as every derived image is.
    writeFileAtomically(thumb, "second");
    EXPECT_EQ(cache.read(thumb), "second");

    // Rewritten in place with another size.
    writeFile(thumb, "third, longer");
    EXPECT_EQ(cache.read(thumb), "third, longer");

    fs::remove(thumb);
    EXPECT_EQ(cache.read(thumb), std::nullopt);
    EXPECT_FALSE(cache.holds(thumb));
    EXPECT_EQ(cache.keptBytes(), 0u);

    fs::create_directories(thumb);
    EXPECT_EQ(cache.read(thumb), std::nullopt) << "a folder is no file";
    EXPECT_EQ(cache.read(dir / "missing" / "x.jpg"), std::nullopt);
}

// With a 100-byte budget and a 60-byte file limit: a and b keep 80 bytes, and rereading a leaves b
// least recently used. Reading c would reach 120, so b is evicted and the total returns to 80.
// big, at 70 bytes, exceeds 60, so it is returned but not kept, and the total stays 80.
TEST(FileContentCacheTest, TheLeastRecentlyUsedGoFirstAndLargeFilesAreNotKept) {
    TempDir dir;
    FileContentCache cache(100, 60);
    writeFile(dir / "a", std::string(40, 'a'));
    writeFile(dir / "b", std::string(40, 'b'));
    writeFile(dir / "c", std::string(40, 'c'));
    writeFile(dir / "big", std::string(70, 'g'));

    cache.read(dir / "a");
    cache.read(dir / "b");
    cache.read(dir / "a"); // b is now the least recently used
    EXPECT_EQ(cache.read(dir / "c"), std::string(40, 'c'));
    EXPECT_TRUE(cache.holds(dir / "a"));
    EXPECT_FALSE(cache.holds(dir / "b"));
    EXPECT_TRUE(cache.holds(dir / "c"));
    EXPECT_EQ(cache.keptBytes(), 80u);

    EXPECT_EQ(cache.read(dir / "big"), std::string(70, 'g'));
    EXPECT_FALSE(cache.holds(dir / "big"));
    EXPECT_EQ(cache.keptBytes(), 80u);
}

// A repeated open returns the same buffer pointer and identity. After a replace by rename, the
// identity differs, and the old buffer still holds "small". A 17-byte file over the 16-byte limit
// comes back as a descriptor only.
TEST(FileContentCacheTest, OpenSharesKeptContentWhileTheFileStaysTheSame) {
    TempDir dir;
    FileContentCache cache(1 << 20, 16);
    auto thumb = dir / "t.jpg";
    writeFile(thumb, "small");
    auto first = cache.open(thumb);
    ASSERT_TRUE(first && first->content);
    EXPECT_EQ(*first->content, "small");
    auto again = cache.open(thumb);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->content, first->content) << "the same buffer, not a copy";
    EXPECT_EQ(again->identity, first->identity);

    writeFileAtomically(thumb, "other");
    auto replaced = cache.open(thumb);
    ASSERT_TRUE(replaced && replaced->content);
    EXPECT_EQ(*replaced->content, "other");
    EXPECT_NE(replaced->identity, first->identity);
    EXPECT_EQ(*first->content, "small") << "an answer being sent keeps its bytes";

    writeFile(dir / "big.jpg", std::string(17, 'b'));
    auto big = cache.open(dir / "big.jpg");
    ASSERT_TRUE(big);
    EXPECT_FALSE(big->content);
    EXPECT_TRUE(big->fd);
    EXPECT_FALSE(cache.holds(dir / "big.jpg"));

    // Above the caller's limit the file is given open even when its content is kept.
    auto sent = cache.open(thumb, 4);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->content);
    ASSERT_TRUE(sent->fd);
    EXPECT_EQ(readContent(*sent), "other");
    EXPECT_TRUE(cache.open(thumb, 5)->content);

    fs::remove(thumb);
    EXPECT_FALSE(cache.open(thumb));
    EXPECT_FALSE(cache.holds(thumb));
}

} // namespace
