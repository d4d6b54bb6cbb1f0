/*
 * Tests PatientTreeSweep::run, which walks a source folder, removes stale temporaries of
 * crash-safe writes in the folders where this program writes, and lists photographs with their
 * edited version. Each test builds a tree under a TempDir, ages files with last_write_time and
 * runs one sweep with two cut-off times. It then checks which files remain, along with the
 * Result's removal count, failures, cancelled flag and photograph list. The cases cover accepted
 * name shapes and folders, links leading out of the source folder, listing order, cancellation and
 * a missing source folder.
 */
#include "features/image_processing/application/repair/patient_tree_sweep.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using orvane::image_processing::PatientTreeSweep;
using orvane::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both ages are measured against the one-minute cut-off that sweep() passes for temporaries: kOld
// (2 minutes) is past it, while kYoung (10 seconds) is not.
constexpr auto kOld = 2min;  // left over from a crash
constexpr auto kYoung = 10s; // may belong to a write under way

// A temporary name as the crash-safe writes make them.
const std::string kTemporary = ".IMG_1_1700000000000.jpg.0123456789ab.tmp";
// A patient folder whose name has spaces before "patient_a"; the cases also use the bare form,
// "user_2/patient_b".
const std::string kPatient = "user_1/Jean Dupont patient_a";

class PatientTreeSweepTest : public ::testing::Test {
protected:
    // Writes a file last modified `age` ago.
    fs::path put(const fs::path& path, std::chrono::seconds age, const std::string& content = "x") {
        orvane::test::writeFile(path, content);
        // The time is set on the file clock relative to now, so a file put with 2min is two
        // minutes old when the sweep runs; put returns the path so callers can collect it.
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    }

    // run gets two cut-offs: now - 1min for temporaries, and now - listPhotographsOlderThan for
    // photographs. The default of 0s lists photographs up to now, while 5s leaves out one written
    // 0s ago.
    PatientTreeSweep::Result sweep(std::chrono::seconds listPhotographsOlderThan = 0s) {
        const auto now = std::chrono::system_clock::now();
        return PatientTreeSweep::run(source, {now - 1min, now - listPhotographsOlderThan}, cancel);
    }

    TempDir root;
    fs::path source = root / "source";
    fs::path outside = root / "outside";
    // Passed to run by reference and checked there; setting it to true before the sweep makes run
    // stop.
    std::atomic<bool> cancel{false};
};

TEST_F(PatientTreeSweepTest, RemovesOldTemporariesOfThePatientFoldersAndNothingElse) {
    struct Case {
        std::string path; // under the source folder
        std::chrono::seconds age;
        bool removed;
    };
    // Every removed case is an old, hidden, regular file ending in a dot, twelve lower-case hex
    // characters and ".tmp". It also sits directly in medias, edited, thumb or preview of a
    // patient folder, directly in a patient folder, or in .orvane-staging.
    const std::vector<Case> cases = {
        // Each folder where writes happen, and both forms of patient folder names.
        {kPatient + "/medias/" + kTemporary, kOld, true},
        {kPatient + "/edited/" + kTemporary, kOld, true},
        {kPatient + "/thumb/" + kTemporary, kOld, true},
        {kPatient + "/preview/" + kTemporary, kOld, true},
        {kPatient + "/._patient_info.json.0123456789ab.tmp", kOld, true},
        {"user_2/patient_b/medias/.orvane.0123456789ab.tmp", kOld, true},
        // The staging folder of uploads, at the top of the source folder.
        {".orvane-staging/.orvane.0123456789ab.tmp", kOld, true},
        {".orvane-staging/.orvane.ba9876543210.tmp", kYoung, false},
        {".orvane-staging/photo.jpg", kOld, false},
        {kPatient + "/medias/.a.tmp", kOld, false}, // hidden and ".tmp", but not a name this program writes
        // Too young: a write may still be under way.
        {kPatient + "/medias/.young.jpg.0123456789ab.tmp", kYoung, false},
        // Not the shape of a temporary name.
        {kPatient + "/medias/photo_1700000000000.jpg", kOld, false},
        {kPatient + "/medias/.hidden", kOld, false},
        {kPatient + "/medias/visible.tmp", kOld, false},
        {kPatient + "/medias/.tmp", kOld, false},
        {kPatient + "/medias/..tmp", kOld, false},
        {kPatient + "/medias/.upper.TMP", kOld, false},
        // Not one of the folders where this program writes.
        {kPatient + "/other/.orvane.0123456789ab.tmp", kOld, false},
        {kPatient + "/medias/nested/.orvane.0123456789ab.tmp", kOld, false},
        {"user_1/.orvane.0123456789ab.tmp", kOld, false},
        {".orvane.0123456789ab.tmp", kOld, false},
        {"user_1/Not a patient/medias/.orvane.0123456789ab.tmp", kOld, false},
        {"someone/patient_c/medias/.orvane.0123456789ab.tmp", kOld, false},
    };
    for (const Case& c : cases) {
        put(source / c.path, c.age);
    }
    // A directory with a temporary's name and an old time is kept, so only files are removed.
    fs::create_directories(source / kPatient / "medias" / ".orvane.cccccccccccc.tmp");
    fs::last_write_time(source / kPatient / "medias" / ".orvane.cccccccccccc.tmp",
                        fs::file_time_type::clock::now() - kOld);

    const PatientTreeSweep::Result result = sweep();

    std::int64_t expectedRemovals = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(source / c.path), !c.removed) << c.path;
        expectedRemovals += c.removed ? 1 : 0;
    }
    EXPECT_TRUE(fs::is_directory(source / kPatient / "medias" / ".orvane.cccccccccccc.tmp"));
    // The seven removed cases give temporaryFilesRemoved == 7.
    EXPECT_EQ(result.temporaryFilesRemoved, expectedRemovals);
    EXPECT_TRUE(result.removalFailures.empty());
    EXPECT_FALSE(result.cancelled);
}

TEST_F(PatientTreeSweepTest, NeverFollowsALinkOutOfTheSourceFolder) {
    // Outside the source folder: a user folder, a patient folder, a "medias" folder and a lone file,
    // each holding what would be removed or listed inside.
    const std::vector<fs::path> outsideFiles = {
        put(outside / "user" / "patient_z" / "medias" / ".orvane.0123456789ab.tmp", kOld),
        put(outside / "user" / "patient_z" / "medias" / "photo.jpg", kOld),
        put(outside / "patient" / "medias" / ".orvane.0123456789ab.tmp", kOld),
        put(outside / "patient" / "medias" / "photo.jpg", kOld),
        put(outside / "patient" / "._patient_info.json.0123456789ab.tmp", kOld),
        put(outside / "medias" / ".orvane.0123456789ab.tmp", kOld),
        put(outside / "medias" / "photo.jpg", kOld),
        put(outside / ".orvane.aaaaaaaaaaaa.tmp", kOld),
        put(outside / "lone.jpg", kOld),
    };
    fs::create_directories(source / "user_1" / "patient_m" / "thumb");
    fs::create_directories(source / "user_1" / "patient_n");
    // The user folder user_2 is itself a link to a folder outside the source.
    fs::create_symlink(outside / "user", source / "user_2");
    // Here the patient folder is the link.
    fs::create_symlink(outside / "patient", source / "user_1" / "patient_l");
    // Here a real patient folder has a medias link leading outside.
    fs::create_symlink(outside / "medias", source / "user_1" / "patient_m" / "medias");
    // A link named like a temporary inside a real thumb folder; both the link and its old target
    // must survive.
    fs::create_symlink(outside / ".orvane.aaaaaaaaaaaa.tmp",
                       source / "user_1" / "patient_m" / "thumb" / ".orvane.bbbbbbbbbbbb.tmp");
    fs::create_directories(source / "user_1" / "patient_n" / "medias");
    // A link to an outside photograph inside a real medias folder; it must not be listed.
    fs::create_symlink(outside / "lone.jpg", source / "user_1" / "patient_n" / "medias" / "linked.jpg");

    const PatientTreeSweep::Result result = sweep();

    for (const fs::path& file : outsideFiles) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(fs::is_symlink(source / "user_1" / "patient_m" / "thumb" / ".orvane.bbbbbbbbbbbb.tmp"));
    EXPECT_EQ(result.temporaryFilesRemoved, 0);
    // Nothing is listed, so photographs reached through any of the links above are left out too.
    EXPECT_TRUE(result.photographs.empty());
}

TEST_F(PatientTreeSweepTest, ListsThePhotographsAsUploadedNewestFirstWithTheirEditedVersion) {
    const fs::path medias = source / kPatient / "medias";
    const fs::path edited = source / kPatient / "edited";
    // The media times set the order: older_1 at 3h, and newer_2 at 2h with an edited copy at 1h.
    put(medias / "older_1.jpg", 3h);
    put(medias / "newer_2.JPEG", 2h);
    put(edited / "newer_2.JPEG", 1h);
    // Left out by the expected size of 2: a .png, a hidden ".jpg", a temporary, a folder named
    // .jpg, and just_arrived, which is younger than the 5s cut-off.
    put(medias / "scan.png", 2h);
    put(medias / ".jpg", 2h);
    put(medias / ".newer_2.JPEG.0123456789ab.tmp", kYoung);
    fs::create_directories(medias / "folder.jpg");
    fs::create_directories(edited / "older_1.jpg"); // a folder is no edited version
    put(medias / "just_arrived.jpg", 0s);           // its upload makes its derived images itself

    const PatientTreeSweep::Result result = sweep(5s);

    // Newest first: newer_2 (2h) comes before older_1 (3h). The edited folder named older_1.jpg is
    // ignored, so that photograph's sourcePath falls back to its media file.
    ASSERT_EQ(result.photographs.size(), 2u);
    EXPECT_EQ(result.photographs[0].mediaPath, (medias / "newer_2.JPEG").string());
    EXPECT_EQ(result.photographs[0].sourcePath, (edited / "newer_2.JPEG").string());
    EXPECT_EQ(result.photographs[1].mediaPath, (medias / "older_1.jpg").string());
    EXPECT_EQ(result.photographs[1].sourcePath, (medias / "older_1.jpg").string());
}

TEST_F(PatientTreeSweepTest, ACancelledSweepStopsAtOnce) {
    put(source / kPatient / "medias" / kTemporary, kOld);
    put(source / kPatient / "medias" / "photo.jpg", kOld);
    // Set before run, so the sweep ends before touching either file.
    cancel = true;

    const PatientTreeSweep::Result result = sweep();

    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.temporaryFilesRemoved, 0);
    EXPECT_TRUE(result.photographs.empty());
    EXPECT_TRUE(fs::exists(source / kPatient / "medias" / kTemporary));
}

TEST_F(PatientTreeSweepTest, AMissingSourceFolderGivesNothing) {
    const PatientTreeSweep::Result result = sweep();
    EXPECT_EQ(result.temporaryFilesRemoved, 0);
    EXPECT_TRUE(result.photographs.empty());
    // The sweep does not create a missing source folder.
    EXPECT_FALSE(fs::exists(source));
}

} // namespace
