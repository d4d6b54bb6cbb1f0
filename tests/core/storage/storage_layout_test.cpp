/*
 * Tests StorageLayout, the static helpers that name and find folders on disk: user folders named
 * user_<id>, patient folders named "<first> <last> patient_<id>" with subfolders medias, edited,
 * thumb and preview, and a staging folder in the source root. Names are built, read back into ids
 * and checked against the disk, and paths of derived images are computed from a photograph's path.
 * Each case pins an exact spelling, so a change to a name here is a change to the format of data
 * already stored.
 */
#include "core/storage/storage_layout.h"

#include "core/errors/not_found_error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using orvane::core::NotFoundError;
using orvane::core::storage::StorageLayout;
using orvane::core::storage::SubFolder;
namespace fs = std::filesystem;

namespace {

// One name case: the first and last name given and the folder name expected for the id abc.
struct NameCase {
    const char* first;
    const char* last;
    const char* expected;
};

TEST(StorageLayoutTest, FormatsFolderNames) {
    // Names are trimmed, runs of whitespace become one space, each of <>:"/\|?* becomes an
    // underscore and an empty part is dropped with its space: "A/B" and "C?" give "A_B C_
    // patient_abc", and blank names leave only "patient_abc".
    const NameCase cases[] = {
        {"Jean", "Dupont", "Jean Dupont patient_abc"},
        {"", "Dupont", "Dupont patient_abc"},
        {"Jean", "", "Jean patient_abc"},
        {"", "", "patient_abc"},
        {"  \t ", "\n", "patient_abc"},
        {"A/B", "C?", "A_B C_ patient_abc"},
        {"<>:\"/\\|?*", "x", "_________ x patient_abc"},
        {"Jean\tPierre", "Du   pont", "Jean Pierre Du pont patient_abc"},
        {"Anne-Marie", "O'Brien", "Anne-Marie O'Brien patient_abc"},
        {"Éloïse", "Müller", "Éloïse Müller patient_abc"},
        // No-break space, en quad, ideographic space and the byte-order mark are whitespace runs.
        {"Jean\u00A0\u2000Paul", "\u3000Dupont\uFEFF", "Jean Paul Dupont patient_abc"},
        {"\u2028Jean\u2029", "\u202F\u205F\u1680", "Jean patient_abc"},
        // U+0085 is trimmed at the ends but not collapsed inside.
        {"\u0085Jean\u0085", "a\u0085b", "Jean a\u0085b patient_abc"},
        // Characters that look like spaces but are not in the set stay.
        {"Jean\u200B", "Dupont", "Jean\u200B Dupont patient_abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StorageLayout::formatPatientFolderName("abc", c.first, c.last), c.expected)
            << "first='" << c.first << "' last='" << c.last << "'";
    }
    // The id is never sanitised.
    EXPECT_EQ(StorageLayout::formatPatientFolderName("a:b", "X", "Y"), "X Y patient_a:b");
}

TEST(StorageLayoutTest, ExtractsIds) {
    // The id is all that follows the first " patient_", or everything after "patient_" when the
    // name starts with it; the match is case-sensitive and an empty part before " patient_" makes
    // no match, so "A patient_x patient_y" gives "x patient_y".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Jean Dupont patient_abc", "abc"},
        {"patient_abc", "abc"},
        {" patient_abc", std::nullopt},
        {"Jean Dupont", std::nullopt},
        {"Patient_abc", std::nullopt},
        {"A patient_x patient_y", "x patient_y"},
        {"patient_", ""},
        {"Jean patient_", ""},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(StorageLayout::extractPatientIdFromFolderName(name), expected) << name;
    }
}

TEST(StorageLayoutTest, FindsTheFirstDirectoryCarryingTheId) {
    orvane::test::TempDir dir;
    auto user = dir / "user_1";
    fs::create_directories(user / "Jean Dupont patient_abc");
    orvane::test::writeFile(user / "patient_def", "a regular file, not a patient");
    fs::create_directories(user / "Other patient_xyz");
    // The link to a folder counts as a patient folder, while the regular file named patient_def
    // does not.
    fs::create_directory_symlink(user / "Other patient_xyz", user / "Link patient_lnk");

    EXPECT_EQ(StorageLayout::findPatientFolderByUuid(user, "abc"), user / "Jean Dupont patient_abc");
    EXPECT_EQ(StorageLayout::findPatientFolderByUuid(user, "lnk"), user / "Link patient_lnk");
    try {
        StorageLayout::findPatientFolderByUuid(user, "def");
        FAIL() << "a regular file was taken for a patient folder";
    } catch (const NotFoundError& e) {
        // Each failure carries which thing is missing, with its own message.
        EXPECT_EQ(e.missing(), NotFoundError::Missing::patient);
        EXPECT_EQ(e.message(), "Patient folder not found: def");
    }
    try {
        StorageLayout::findPatientFolderByUuid(dir / "user_missing", "abc");
        FAIL() << "no error for a missing user folder";
    } catch (const NotFoundError& e) {
        EXPECT_EQ(e.missing(), NotFoundError::Missing::userFolder);
        EXPECT_EQ(e.message(), "User folder not found");
    }
}

TEST(StorageLayoutTest, TwoFoldersOfOneIdGiveTheOneListedFirst) {
    orvane::test::TempDir dir;
    auto user = dir / "user_1";
    fs::create_directories(user / "patient_abc");
    fs::create_directories(user / "Jean Dupont patient_abc");
    fs::path first;
    // The expected folder is whichever the directory listing yields first, since that order is not
    // fixed; both names carry abc.
    for (const auto& entry : fs::directory_iterator(user)) {
        first = entry.path();
        break;
    }
    EXPECT_EQ(StorageLayout::findPatientFolderByUuid(user, "abc"), first);
}

TEST(StorageLayoutTest, UserIdsWithSlashOrNulNameNoFolder) {
    fs::path source = "/data/source";
    EXPECT_EQ(StorageLayout::userFolderPath(source, "42"), source / "user_42");
    EXPECT_EQ(StorageLayout::userFolderPath(source, "Dr Martin"), source / "user_Dr Martin");
    // ".." and an empty id are allowed, as they only make the names user_.. and user_, which stay
    // inside the source folder.
    EXPECT_EQ(StorageLayout::userFolderPath(source, ".."), source / "user_..");
    EXPECT_EQ(StorageLayout::userFolderPath(source, ""), source / "user_");
    // An id with a slash or a NUL byte gives no path at all.
    EXPECT_FALSE(StorageLayout::userFolderPath(source, "../../etc"));
    EXPECT_FALSE(StorageLayout::userFolderPath(source, "a/b"));
    EXPECT_FALSE(StorageLayout::userFolderPath(source, std::string("a\0b", 3)));
}

// The names on disk are the storage format that real practices hold: each one is pinned here.
TEST(StorageLayoutTest, SpellsTheNamesOnDiskAsEveryVersionReadsThem) {
    const std::pair<SubFolder, const char*> subFolders[] = {
        {SubFolder::medias, "medias"},
        {SubFolder::edited, "edited"},
        {SubFolder::thumb, "thumb"},
        {SubFolder::preview, "preview"},
    };
    for (const auto& [which, name] : subFolders) {
        EXPECT_EQ(StorageLayout::subFolderName(which), name);
        EXPECT_EQ(StorageLayout::subFolderOf("/s/user_1/P patient_1", which),
                  fs::path("/s/user_1/P patient_1") / name);
    }
    // The staging folder sits directly in the source root and starts with a dot.
    EXPECT_EQ(StorageLayout::stagingFolderOf("/s"), fs::path("/s/.orvane-staging"));
    EXPECT_EQ(std::string(StorageLayout::kPatientInfoFileName), "_patient_info.json");
    EXPECT_EQ(StorageLayout::userFolderName("42"), "user_42");
    EXPECT_EQ(StorageLayout::storedPhotographExtension(), ".jpg");
    EXPECT_TRUE(StorageLayout::isMediaFolderName("medias"));
    // The medias name is matched by case, and other subfolders are not media folders.
    EXPECT_FALSE(StorageLayout::isMediaFolderName("Medias"));
    EXPECT_FALSE(StorageLayout::isMediaFolderName("edited"));
}

// Every name built is read back as what it was built from; names of another form are read as nothing.
TEST(StorageLayoutTest, NamesReadBackAsTheIdsTheyWereBuiltFrom) {
    // Awkward ids and names: an id holding a space or "patient_", a name holding "-patient_", a
    // blank last name and a slash to be replaced.
    const std::pair<const char*, std::pair<const char*, const char*>> patients[] = {
        {"0b5e7c1a-3d9f-4e2b-8a6c-1f2e3d4c5b6a", {"Jean", "Dupont"}},
        {"abc", {"", ""}},
        {"a b", {"Anne-patient_x", "Doe"}},
        {"patient_y", {"Zoé", "  "}},
        {"..", {"A/B", "C"}},
    };
    for (const auto& [id, names] : patients) {
        const auto folder = StorageLayout::formatPatientFolderName(id, names.first, names.second);
        EXPECT_EQ(StorageLayout::extractPatientIdFromFolderName(folder), id) << folder;
        EXPECT_EQ(folder.find('/'), std::string::npos) << folder;
    }
    // "user_7" makes user_user_7, which reads back as user_7 since only the first prefix is
    // removed.
    for (const char* id : {"42", "Dr Martin", "", "user_7"}) {
        EXPECT_EQ(StorageLayout::userIdOfFolderName(StorageLayout::userFolderName(id)), id) << id;
    }

    // The user_ prefix is case-sensitive and must start the name exactly.
    const char* foreignOrBad[] = {"..", ".", "/", "", "42", "User_42", "usr_42", "patient_1", " user_1"};
    for (const char* name : foreignOrBad) {
        EXPECT_EQ(StorageLayout::userIdOfFolderName(name), std::nullopt) << name;
    }
    const char* notPatients[] = {
        "..",    ".", "/", "", "medias", "client_abc", "Patient_abc", "Jean Dupont", "Jeanpatient_abc",
        "user_1"};
    for (const char* name : notPatients) {
        EXPECT_EQ(StorageLayout::extractPatientIdFromFolderName(name), std::nullopt) << name;
    }
}

TEST(StorageLayoutTest, ReadsAPatientFileOnlyFromAPathOfTheLayout) {
    // The path is read from its end: file name, subfolder, patient folder with an id, and a user
    // folder with the user_ prefix.
    const auto file = StorageLayout::patientFileOf("/s/user_7/Jean Dupont patient_abc/medias/IMG_1.jpg");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->userFolder, fs::path("/s/user_7"));
    EXPECT_EQ(file->userId, "7");
    EXPECT_EQ(file->patientId, "abc");
    EXPECT_EQ(file->patientFolderName, "Jean Dupont patient_abc");
    EXPECT_EQ(file->subFolder, "medias");
    EXPECT_EQ(file->fileName, "IMG_1.jpg");

    const char* others[] = {
        "/s/loose/medias/IMG_1.jpg",                   // no patient folder
        "/s/team_7/Jean patient_abc/medias/IMG_1.jpg", // a foreign prefix on the user folder
        "/s/user_7/Jean Dupont/medias/IMG_1.jpg",      // a folder without id
        "/s/user_7/Jean patient_abc/medias/",          // no file
        "user_7/patient_abc/IMG_1.jpg",                // one level short
    };
    for (const char* path : others) {
        EXPECT_EQ(StorageLayout::patientFileOf(path), std::nullopt) << path;
    }
}

TEST(StorageLayoutTest, NamesAndPlacesDerivedImagesBesideThePhotographsFolder) {
    struct Case {
        const char* photograph;
        const char* thumbnail;
        const char* preview;
    };
    // A derived name puts _thumb or _preview between the stem and the last extension, keeping its
    // case, and goes to the thumb or preview folder beside the photograph's folder; a leading-dot
    // name has no extension, and a bare medias/x.jpg gets "." as its patient folder.
    const Case cases[] = {
        {"/s/user_1/P patient_1/medias/IMG_1.JPG", "/s/user_1/P patient_1/thumb/IMG_1_thumb.JPG",
         "/s/user_1/P patient_1/preview/IMG_1_preview.JPG"},
        {"/s/user_1/P patient_1/edited/a.b.jpeg", "/s/user_1/P patient_1/thumb/a.b_thumb.jpeg",
         "/s/user_1/P patient_1/preview/a.b_preview.jpeg"},
        {"/s/loose/medias/.hidden", "/s/loose/thumb/.hidden_thumb", "/s/loose/preview/.hidden_preview"},
        {"/s/loose/medias/noext", "/s/loose/thumb/noext_thumb", "/s/loose/preview/noext_preview"},
        {"medias/x.jpg", "./thumb/x_thumb.jpg", "./preview/x_preview.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StorageLayout::thumbnailPathOf(c.photograph), c.thumbnail) << c.photograph;
        EXPECT_EQ(StorageLayout::previewPathOf(c.photograph), c.preview) << c.photograph;
        const auto name = fs::path(c.photograph).filename().string();
        EXPECT_EQ(StorageLayout::thumbnailFileName(name), fs::path(c.thumbnail).filename().string());
        EXPECT_EQ(StorageLayout::previewFileName(name), fs::path(c.preview).filename().string());
    }
    // The patient folder is two levels above the photograph.
    EXPECT_EQ(StorageLayout::patientFolderOfPhotograph("/s/user_1/P patient_1/medias/x.jpg"),
              "/s/user_1/P patient_1");
}

TEST(StorageLayoutTest, TellsPhotographsByTheirExtension) {
    // Only jpg and jpeg in any case count, as the last extension after a non-empty stem.
    const std::pair<const char*, bool> cases[] = {
        {"a.jpg", true},  {"a.JPG", true},   {"a.JpEg", true}, {"a.b.jpeg", true}, {".jpg", false},
        {"a.png", false}, {"a.jpg.", false}, {"jpg", false},   {"a_jpg", false},   {"a.jpgx", false},
    };
    for (const auto& [name, photograph] : cases) {
        EXPECT_EQ(StorageLayout::isPhotographFileName(name), photograph) << name;
    }
}

TEST(StorageLayoutTest, MakesAFolderOnlyInsideAFolderThatExists) {
    orvane::test::TempDir dir;
    const auto patient = dir / "user_1" / "P patient_1";
    // A patient folder that has gone (renamed or deleted meanwhile) is not made again.
    EXPECT_THROW(StorageLayout::makeSubFolder(patient, SubFolder::thumb), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "user_1"));

    fs::create_directories(patient);
    // true when the folder is made, false when it was already there.
    EXPECT_TRUE(StorageLayout::makeSubFolder(patient, SubFolder::thumb));
    EXPECT_FALSE(StorageLayout::makeSubFolder(patient, SubFolder::thumb));
    EXPECT_TRUE(fs::is_directory(patient / "thumb"));

    // Nor is a source folder that is not there (a disk that is not mounted).
    std::error_code error;
    // The staging folder reports a missing source through the error code and false instead of
    // throwing.
    EXPECT_FALSE(StorageLayout::makeStagingFolder(dir / "unmounted", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir / "unmounted"));
    EXPECT_TRUE(StorageLayout::makeStagingFolder(dir.path(), error));
    EXPECT_TRUE(fs::is_directory(dir / ".orvane-staging"));
}

TEST(StorageLayoutTest, ListsUserAndPatientFoldersOfTheLayoutOnly) {
    orvane::test::TempDir dir;
    fs::create_directories(dir / "user_1" / "Jean patient_a");
    fs::create_directories(dir / "user_1" / "patient_b");
    fs::create_directories(dir / "user_1" / "notes");
    orvane::test::writeFile(dir / "user_1" / "Paul patient_c", "a file, not a patient folder");
    fs::create_directory_symlink(dir / "user_1" / "patient_b", dir / "user_1" / "Link patient_d");
    fs::create_directories(dir / "user_");
    fs::create_directories(dir / "team_2");
    fs::create_directories(dir / StorageLayout::kStagingFolderName);
    orvane::test::writeFile(dir / "user_3", "a file, not a user folder");
    fs::create_directory_symlink(dir / "user_1", dir / "user_4");

    // Only directories and links to them named user_<id> count; user_ gives the empty id, while
    // the file user_3, team_2 and the staging folder are left out. The order is not fixed, so both
    // lists are sorted.
    auto users = StorageLayout::userIdsIn(dir.path());
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (std::vector<std::string>{"", "1", "4"}));
    auto patients = StorageLayout::patientFolderNamesIn(dir / "user_1");
    std::sort(patients.begin(), patients.end());
    // notes has no id and Paul patient_c is a file; the link Link patient_d is listed.
    EXPECT_EQ(patients, (std::vector<std::string>{"Jean patient_a", "Link patient_d", "patient_b"}));
    // A missing source folder throws instead of giving an empty list.
    EXPECT_THROW(StorageLayout::userIdsIn(dir / "missing"), fs::filesystem_error);
}

} // namespace
