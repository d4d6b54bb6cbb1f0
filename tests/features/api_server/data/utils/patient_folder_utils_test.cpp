/*
 * Checks how PatientFolderUtils names, reads and finds patient folders, and how it builds a user
 * folder path. A patient folder is named "first last patient_<id>", with the name parts cleaned
 * first. The id is read back from the text after the "patient_" marker. A lookup goes through the
 * user folder and returns the first directory whose name carries the id. The user folder path is
 * "user_<id>" under the source folder, and ids that could leave that folder get no path. Failed
 * lookups raise NotFoundError, and its kind tells a missing user folder from a missing patient.
 */
#include "features/api_server/data/utils/patient_folder_utils.h"

#include "core/errors/not_found_error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using orvane::api::PatientFolderUtils;
using orvane::core::NotFoundError;
namespace fs = std::filesystem;

namespace {

// One pair of name parts and the exact folder name expected for the id "abc".
struct NameCase {
    const char* first;
    const char* last;
    const char* expected;
};

TEST(PatientFolderUtilsTest, FormatsFolderNames) {
    // Rules traced by the rows: each of <>:"/\|?* becomes "_", so "A/B" and "C?" give "A_B C_
    // patient_abc". Inner whitespace runs shrink to one space, so "Du   pont" becomes "Du pont". A
    // part that is empty or all whitespace drops out with its separating space, so two such parts
    // leave only "patient_abc".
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
        // The streamed inputs are printed only when a case fails, so the failing row can be told
        // apart.
        EXPECT_EQ(PatientFolderUtils::formatPatientFolderName("abc", c.first, c.last), c.expected)
            << "first='" << c.first << "' last='" << c.last << "'";
    }
    // The id is never sanitised.
    EXPECT_EQ(PatientFolderUtils::formatPatientFolderName("a:b", "X", "Y"), "X Y patient_a:b");
}

TEST(PatientFolderUtilsTest, ExtractsIds) {
    // The marker is case-sensitive and must open the name or follow a space after a non-empty
    // prefix, so " patient_abc" yields nothing. The first marker wins, so "A patient_x patient_y"
    // gives "x patient_y". A marker with nothing after it gives an empty id, not nullopt.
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
        EXPECT_EQ(PatientFolderUtils::extractPatientIdFromFolderName(name), expected) << name;
    }
}

TEST(PatientFolderUtilsTest, FindsTheFirstDirectoryCarryingTheId) {
    orvane::test::TempDir dir;
    auto user = dir / "user_1";
    // The user folder holds a real patient folder, a regular file with a patient-like name, a
    // folder and a directory symlink to that folder.
    fs::create_directories(user / "Jean Dupont patient_abc");
    orvane::test::writeFile(user / "patient_def", "a regular file, not a patient");
    fs::create_directories(user / "Other patient_xyz");
    fs::create_directory_symlink(user / "Other patient_xyz", user / "Link patient_lnk");

    EXPECT_EQ(PatientFolderUtils::findPatientFolderByUuid(user, "abc"), user / "Jean Dupont patient_abc");
    // The symlink is returned as its own path, not as the path of its target.
    EXPECT_EQ(PatientFolderUtils::findPatientFolderByUuid(user, "lnk"), user / "Link patient_lnk");
    try {
        // A regular file that matches the name pattern is passed over, so this search ends in a
        // NotFoundError of kind patient.
        PatientFolderUtils::findPatientFolderByUuid(user, "def");
        FAIL() << "a regular file was taken for a patient folder";
    } catch (const NotFoundError& e) {
        EXPECT_EQ(e.missing(), NotFoundError::Missing::patient);
        EXPECT_EQ(e.message(), "Patient folder not found: def");
    }
    try {
        // A user folder that does not exist gives a different kind, userFolder, with its own
        // message.
        PatientFolderUtils::findPatientFolderByUuid(dir / "user_missing", "abc");
        FAIL() << "no error for a missing user folder";
    } catch (const NotFoundError& e) {
        EXPECT_EQ(e.missing(), NotFoundError::Missing::userFolder);
        EXPECT_EQ(e.message(), "User folder not found");
    }
}

TEST(PatientFolderUtilsTest, TwoFoldersOfOneIdGiveTheOneListedFirst) {
    orvane::test::TempDir dir;
    auto user = dir / "user_1";
    fs::create_directories(user / "patient_abc");
    fs::create_directories(user / "Jean Dupont patient_abc");
    fs::path first;
    // Listing order is not specified, so the expected answer is whatever directory_iterator gives
    // first, not the name that sorts first.
    for (const auto& entry : fs::directory_iterator(user)) {
        first = entry.path();
        break;
    }
    EXPECT_EQ(PatientFolderUtils::findPatientFolderByUuid(user, "abc"), first);
}

TEST(PatientFolderUtilsTest, UserIdsWithSlashOrNulNameNoFolder) {
    // Paths are only composed here; nothing under this folder is read or created.
    fs::path source = "/data/source";
    EXPECT_EQ(PatientFolderUtils::userFolderPath(source, "42"), source / "user_42");
    EXPECT_EQ(PatientFolderUtils::userFolderPath(source, "Dr Martin"), source / "user_Dr Martin");
    // ".." and the empty id are accepted as plain text in the folder name; only a slash or a NUL
    // makes the id unusable, and then the result tests false.
    EXPECT_EQ(PatientFolderUtils::userFolderPath(source, ".."), source / "user_..");
    EXPECT_EQ(PatientFolderUtils::userFolderPath(source, ""), source / "user_");
    EXPECT_FALSE(PatientFolderUtils::userFolderPath(source, "../../etc"));
    EXPECT_FALSE(PatientFolderUtils::userFolderPath(source, "a/b"));
    // The explicit length 3 keeps the embedded NUL; a plain literal would end the string at it.
    EXPECT_FALSE(PatientFolderUtils::userFolderPath(source, std::string("a\0b", 3)));
}

} // namespace
