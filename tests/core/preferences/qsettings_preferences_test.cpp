/*
 * Tests QSettingsPreferences against a real INI file that each test gets in a fresh temporary
 * folder, which SetUp makes and TearDown deletes. The cases cover values that survive into a new
 * instance on the same path, a write that cannot reach the file, the file staying mode 0600 after
 * every write, writes that change nothing leaving the file untouched, and a write by root keeping
 * another user's ownership. Every instance is built from iniPath(), so instances in one test share
 * one file.
 */
#include "core/preferences/qsettings_preferences.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
using orvane::core::QSettingsPreferences;

class QSettingsPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The number from std::random_device keeps this folder apart from those of other tests
        // under the shared temporary directory; a clash is not checked for.
        folder_ = fs::temp_directory_path() / ("orvane-prefs-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    // remove_all also takes away the INI file and the folder that some tests make in its place.
    void TearDown() override { fs::remove_all(folder_); }
    QString iniPath() const { return QString::fromStdString((folder_ / "prefs.ini").string()); }

    fs::path folder_;
};

TEST_F(QSettingsPreferencesTest, ValuesWrittenByOneInstanceAreThereForTheNext) {
    {
        QSettingsPreferences preferences(iniPath());
        EXPECT_EQ(preferences.getString("source_folder"), std::nullopt);
        preferences.setString("source_folder", "/home/cabinet/Photos");
        preferences.setBool("launch", true);
        preferences.setString("gone", "x");
        preferences.remove("gone");
        EXPECT_EQ(preferences.getString("source_folder"), "/home/cabinet/Photos");
        EXPECT_EQ(preferences.getBool("launch"), true);
        EXPECT_EQ(preferences.getString("gone"), std::nullopt);
    }
    // A second instance on the same path finds the two values and not the removed key, so what the
    // first one set and removed reached the file.
    QSettingsPreferences restarted(iniPath());
    EXPECT_EQ(restarted.getString("source_folder"), "/home/cabinet/Photos");
    EXPECT_EQ(restarted.getBool("launch"), true);
    EXPECT_EQ(restarted.getString("gone"), std::nullopt);
}

TEST_F(QSettingsPreferencesTest, AWriteThatCannotReachTheFileThrowsAndIsNotReadBack) {
    // A folder where the file should be: no user, root included, can write it.
    fs::create_directories(folder_ / "prefs.ini");
    QSettingsPreferences preferences(iniPath());
    EXPECT_THROW(preferences.setString("source_folder", "/new"), std::runtime_error);
    // The failed value is not kept in memory either: a read after the exception still gives
    // nothing.
    EXPECT_EQ(preferences.getString("source_folder"), std::nullopt);
}

} // namespace

TEST_F(QSettingsPreferencesTest, TheFileIsReadableByItsOwnerOnlyAfterEveryWrite) {
    const unsigned ownerOnly = 0600;
    const fs::path file = folder_ / "prefs.ini";
    auto mode = [&] {
        // Masking with perms::mask drops everything but the permission bits, so the result
        // compares directly with the octal 0600.
        return static_cast<unsigned>(fs::status(file).permissions() & fs::perms::mask);
    };
    QSettingsPreferences preferences(iniPath());
    // A new file, made under the usual umask.
    preferences.setString("access_key", "secret");
    EXPECT_EQ(mode(), ownerOnly);
    // A file another program opened up again: the next write closes it.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    // The file was widened to 0644 just before; this write must narrow it back, and so must the
    // removal after it.
    preferences.setBool("restrict_access", true);
    EXPECT_EQ(mode(), ownerOnly);
    preferences.remove("restrict_access");
    EXPECT_EQ(mode(), ownerOnly);
}

TEST_F(QSettingsPreferencesTest, WritingWhatIsAlreadyStoredLeavesTheFileUntouched) {
    const fs::path file = folder_ / "prefs.ini";
    {
        QSettingsPreferences preferences(iniPath());
        preferences.setString("source_folder", "/srv/photos");
        preferences.setBool("restrict_access", true);
    }
    // Setting the modification time a day back makes any rewrite show up as a newer time.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(file, old);
    auto inodeOf = [&] {
        struct stat status {};
        // An inode of 0 stands for a failed stat, which the assertion below rules out.
        return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const auto inode = inodeOf();
    ASSERT_NE(inode, 0u);
    auto sameFile = [&] {
        // The same inode rules out a file replaced by rename, and the same time rules out one
        // written in place.
        return inodeOf() == inode && fs::last_write_time(file) == old;
    };

    // A fresh instance, as at each start of the service: the same choices again.
    QSettingsPreferences preferences(iniPath());
    preferences.setString("source_folder", "/srv/photos");
    preferences.setBool("restrict_access", true);
    // Removing a key that was never stored counts as a write that changes nothing.
    preferences.remove("never_stored");
    EXPECT_TRUE(sameFile());
    EXPECT_EQ(preferences.getString("source_folder"), "/srv/photos");
    EXPECT_EQ(preferences.getBool("restrict_access"), true);

    preferences.setBool("restrict_access", false);
    EXPECT_FALSE(sameFile());
    EXPECT_EQ(QSettingsPreferences(iniPath()).getBool("restrict_access"), false);
}

TEST_F(QSettingsPreferencesTest, AWriteByRootLeavesAnotherUsersFileTheirs) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, as a technician running the program for the service's user";
    }
    const fs::path file = folder_ / "prefs.ini";
    QSettingsPreferences(iniPath()).setString("access_key", "secret");
    // Ids other than root's, given to the file so that the write below is made by root on another
    // user's file.
    const uid_t serviceUser = 65534;
    const gid_t serviceGroup = 65534;
    ASSERT_EQ(::chown(file.c_str(), serviceUser, serviceGroup), 0);

    QSettingsPreferences preferences(iniPath());
    preferences.setBool("restrict_access", true);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, serviceUser);
    EXPECT_EQ(status.st_gid, serviceGroup);
    // Besides owner and group, the mode stays 0600 after root's write.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(QSettingsPreferences(iniPath()).getBool("restrict_access"), true);
}
