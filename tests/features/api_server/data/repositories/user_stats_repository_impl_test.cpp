#include "features/api_server/data/repositories/user_stats_repository_impl.h"

#include "core/errors/errors.h"
#include "support/async_test_support.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using orvane::api::UserStats;
using orvane::api::UserStatsRepositoryImpl;
using orvane::test::writeFile;

class UserStatsRepositoryTest : public ::testing::Test {
protected:
    UserStats stats(const std::string& userId) {
        return orvane::test::runAwaitable(io, repo.getUserStats(userId));
    }

    orvane::test::TempDir dir;
    fs::path source = dir / "source";
    fs::path user = source / "user_1";
    orvane::test::FakeSourceFolderRepository sourceFolder{source.string()};
    orvane::test::FakeLogRepository log;
    UserStatsRepositoryImpl repo{sourceFolder, log};
    boost::asio::io_context io;
};

TEST_F(UserStatsRepositoryTest, CountsJpegFilesDirectlyInMediasOfEveryPatientFolder) {
    auto medias = user / "Jean Dupont patient_a" / "medias";
    writeFile(user / "Jean Dupont patient_a" / "_patient_info.json",
              R"({"firstName":"Jean","lastName":"Dupont"})");
    struct FileCase {
        const char* name;
        bool counted;
    };
    const FileCase files[] = {
        {"a.JPG", true},      {"b.jpeg", true},  {"c.Jpeg", true},  {"..jpg", true},
        {"d.png", false},     {"e.heic", false}, {".jpg", false},   {"jpg", false},
        {"f.jpg.png", false}, {"g.jpgx", false}, {"h.jpg ", false},
    };
    int expected = 0;
    for (const auto& f : files) {
        writeFile(medias / f.name, "x");
        expected += f.counted ? 1 : 0;
    }
    // Not photographs: a folder with a photo name, files one level down, links, and the other media folders.
    fs::create_directories(medias / "dir.jpg");
    writeFile(medias / "sub" / "deeper.jpg", "x");
    fs::create_symlink(medias / "a.JPG", medias / "link.jpg");
    writeFile(user / "Jean Dupont patient_a" / "edited" / "a.JPG", "x");
    writeFile(user / "Jean Dupont patient_a" / "thumb" / "a.JPG", "x");
    writeFile(user / "Jean Dupont patient_a" / "preview" / "a.JPG", "x");
    // A second patient without information file still counts, with its photographs.
    writeFile(user / "patient_b" / "medias" / "x.jpg", "x");
    // Not patients: a file with a patient name, a folder without id, and what it holds.
    writeFile(user / "patient_file", "x");
    writeFile(user / "notes" / "medias" / "y.jpg", "x");
    writeFile(user / " patient_lead" / "medias" / "z.jpg", "x");
    // A link to a patient folder is a patient folder, as in every listing.
    fs::create_directory_symlink(user / "patient_b", user / "Linked patient_c");

    EXPECT_EQ(stats("1"), (UserStats{3, expected + 1 + 1}));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(UserStatsRepositoryTest, UsersWithoutFolderCountNothing) {
    fs::create_directories(user);
    EXPECT_EQ(stats("1"), (UserStats{0, 0}));
    EXPECT_EQ(stats("2"), (UserStats{0, 0}));
    // "user_" + "../../../outside" would lead through the user folder "user_.." to a folder next to
    // the source folder; an id with "/" names no folder at all.
    fs::create_directories(source / "user_..");
    writeFile(dir / "outside" / "patient_x" / "medias" / "a.jpg", "x");
    EXPECT_EQ(stats("../../../outside"), (UserStats{0, 0}));
    EXPECT_EQ(stats("a/b"), (UserStats{0, 0}));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(UserStatsRepositoryTest, APatientWhoseMediasCannotBeListedHasNoPhotographs) {
    writeFile(user / "patient_a" / "medias" / "a.jpg", "x");
    writeFile(user / "patient_b" / "medias" / "b.jpg", "x");
    if (::geteuid() == 0) {
        // Root lists any folder; a "medias" that is a file stands in for one that cannot be listed.
        fs::remove_all(user / "patient_b" / "medias");
        writeFile(user / "patient_b" / "medias", "not a folder");
    } else {
        fs::permissions(user / "patient_b" / "medias", fs::perms::none);
    }
    EXPECT_EQ(stats("1"), (UserStats{2, 1}));
    EXPECT_TRUE(log.records().empty());
    fs::permissions(user / "patient_b" / "medias", fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(UserStatsRepositoryTest, FailuresAreLoggedAndPassedOn) {
    orvane::test::FakeSourceFolderRepository unset;
    UserStatsRepositoryImpl unconfigured{unset, log};
    try {
        orvane::test::runAwaitable(io, unconfigured.getUserStats("1"));
        FAIL() << "no error";
    } catch (const orvane::core::StateError& e) {
        EXPECT_EQ(e.message(), "Source folder not configured");
    }
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "[DEBUG] UserStatsRepositoryImpl: Error getting user stats");

    // A source folder that is not there (a disk not mounted) is a failure, not a user without patients.
    for (const fs::path& missing : {dir / "unmounted", dir / "a file"}) {
        if (missing.filename() == "a file") {
            writeFile(missing, "not a folder");
        }
        log.clear();
        orvane::test::FakeSourceFolderRepository gone{missing.string()};
        UserStatsRepositoryImpl withoutFolder{gone, log};
        try {
            orvane::test::runAwaitable(io, withoutFolder.getUserStats("1"));
            ADD_FAILURE() << "counted in a missing source folder";
        } catch (const orvane::core::StateError& e) {
            EXPECT_EQ(e.message(), "Source folder is missing: " + missing.string());
        }
        EXPECT_TRUE(log.has("exception", "[DEBUG] UserStatsRepositoryImpl: Error getting user stats"));
    }
    EXPECT_FALSE(fs::exists(dir / "unmounted"));

    log.clear();
    sourceFolder.failReadsWith(std::make_exception_ptr(orvane::core::GeneralError("Accès refusé")));
    EXPECT_THROW(stats("1"), orvane::core::GeneralError);
    EXPECT_TRUE(log.has("exception", "[DEBUG] UserStatsRepositoryImpl: Error getting user stats"));
}

} // namespace
