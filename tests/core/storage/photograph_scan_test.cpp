/*
 * Checks which files PhotographScan reports under a root: the test builds a tree of photographs
 * inside and outside folders named medias, plus links to files and folders, and compares what a
 * full scan finds.
 */
#include "core/storage/photograph_scan.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using orvane::core::storage::PhotographScan;
namespace fs = std::filesystem;

namespace {

// Calls step() until done(); a step may give nothing, and every photograph must come once,
// collected as a path relative to the root.
std::set<std::string> scanAll(const fs::path& root) {
    std::set<std::string> found;
    PhotographScan scan(root);
    while (!scan.done()) {
        if (auto photograph = scan.step()) {
            EXPECT_TRUE(found.insert(fs::path(*photograph).lexically_relative(root).string()).second)
                << *photograph;
        }
    }
    return found;
}

// Photographs of every folder of uploads at any depth; links to folders are not entered, a link to a
// file inside such a folder counts as the file, and nothing outside such folders counts.
TEST(PhotographScanTest, FindsThePhotographsOfEveryFolderOfUploadsWithoutLeavingTheRoot) {
    orvane::test::TempDir dir;
    const auto root = dir / "source";
    const auto patient = root / "user_1" / "P patient_1";
    orvane::test::writeFile(patient / "medias" / "a.jpg", "x");
    // A .png is not reported.
    orvane::test::writeFile(patient / "medias" / "b.png", "x");
    orvane::test::writeFile(patient / "medias" / "c.JPEG", "x");
    // A folder with a photograph's name is not reported.
    fs::create_directories(patient / "medias" / "folder.jpg");
    // Photographs in thumb, edited or the patient folder itself are outside any medias folder.
    orvane::test::writeFile(patient / "thumb" / "a_thumb.jpg", "x");
    orvane::test::writeFile(patient / "edited" / "a.jpg", "x");
    orvane::test::writeFile(patient / "a.jpg", "x");
    orvane::test::writeFile(dir / "outside" / "lone.jpg", "x");
    orvane::test::writeFile(dir / "outside" / "medias" / "e.jpg", "x");
    fs::create_symlink(dir / "outside" / "lone.jpg", patient / "medias" / "linked.jpg");
    fs::create_directory_symlink(dir / "outside", root / "linked");
    // A link to a folder named medias is not entered either.
    fs::create_directory_symlink(dir / "outside" / "medias", root / "user_1" / "medias");
    fs::create_directories(root / "loose" / "medias");
    orvane::test::writeFile(root / "deep" / "x" / "medias" / "d.jpg", "x");
    // A medias folder inside another is scanned too, while Medias with a capital is not.
    orvane::test::writeFile(root / "deep" / "x" / "medias" / "medias" / "f.jpg", "x");
    orvane::test::writeFile(root / "deep" / "Medias" / "g.jpg", "x");

    EXPECT_EQ(scanAll(root), (std::set<std::string>{
                                 "user_1/P patient_1/medias/a.jpg",
                                 "user_1/P patient_1/medias/c.JPEG",
                                 "user_1/P patient_1/medias/linked.jpg",
                                 "deep/x/medias/d.jpg",
                                 "deep/x/medias/medias/f.jpg",
                             }));
    // An empty medias folder yields nothing.
    EXPECT_TRUE(scanAll(root / "loose").empty());
}

} // namespace
