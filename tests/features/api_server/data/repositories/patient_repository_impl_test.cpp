/*
 * Checks the patient repository against a real folder tree made fresh for each test under a
 * temporary directory. The fixture creates source/user_1 and wires the repository to a fake
 * source-folder setting, a fake log, a fake file writer and a one-thread pool for disk work. Each
 * coroutine is driven to completion on the fixture's own io_context through run. Tests lay out
 * folders and times by hand, then compare returned entities, file bytes, folder listings and exact
 * log records. stateErrorOf and missingOf turn failures into plain values, tree snapshots show
 * that failed calls change nothing, and runWithDiskHeld steps the caller's loop and a separate
 * disk loop apart.
 */
#include "features/api_server/data/repositories/patient_repository_impl.h"

#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/storage/storage_layout.h"
#include "support/async_test_support.h"
#include "support/core/fs/fake_file_writer.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "support/temp_dir.h"
#include "support/unprivileged_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using orvane::api::PatientEntity;
using orvane::api::PatientRepositoryImpl;
using orvane::core::StateError;
using orvane::core::TimePoint;
using orvane::core::storage::StorageLayout;
using orvane::test::readFile;
using orvane::test::writeFile;

// Name of the per-patient information file. Tests write it by hand to fake a patient and read it
// back to compare the exact bytes the repository wrote.
constexpr const char* kInfo = "_patient_info.json";

// Turns seconds since the Unix epoch into the file clock through from_sys. A file stamped with
// setTime(p, 5000) is therefore expected to come back as at(5000).
void setTime(const fs::path& path, std::int64_t secondsSinceEpoch) {
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds{std::chrono::seconds{secondsSinceEpoch}}));
}

// Builds the TimePoint a repository date is expected to equal, from the same seconds given to
// setTime.
TimePoint at(std::int64_t secondsSinceEpoch) {
    return TimePoint{std::chrono::seconds{secondsSinceEpoch}};
}

// Gives only the direct children, in directory_iterator order, which the standard leaves
// unspecified. Tests either sort the result or use it to learn which of two folders the file
// system lists first.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Every path under `root`, to show that a failed call changed nothing.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> paths;
    // The recursive iterator does not follow directory symlinks by default. Only full path strings
    // go into the set, so two snapshots compare regardless of order, and a changed file content or
    // time goes unseen.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.insert(entry.path().string());
    }
    return paths;
}

// Every test gets its own temporary directory. The constructor makes only user_1, so user id "1"
// resolves and "2" never does.
class PatientRepositoryTest : public ::testing::Test {
protected:
    // Members are initialized before the constructor body runs, so `user` already holds
    // source/user_1 here.
    PatientRepositoryTest() { fs::create_directories(user); }

    // Exceptions thrown inside the awaitable come back out of run, which is why
    // EXPECT_THROW(run(...)) works throughout.
    template <class T> T run(boost::asio::awaitable<T> work) {
        return orvane::test::runAwaitable(io, std::move(work));
    }

    // The message of the StateError the call fails with; "no error" or the other error's text otherwise.
    template <class T> std::string stateErrorOf(boost::asio::awaitable<T> work) {
        // StateError is caught ahead of std::exception so that its message(), not its what(), is
        // what gets returned.
        try {
            run(std::move(work));
        } catch (const StateError& e) {
            return e.message();
        } catch (const std::exception& e) {
            return std::string("other error: ") + e.what();
        }
        return "no error";
    }

    // What the NotFoundError the call fails with says is missing; nothing, and a test failure, for any
    // other outcome.
    template <class T>
    std::optional<orvane::core::NotFoundError::Missing> missingOf(boost::asio::awaitable<T> work) {
        // A call that succeeds records a failure and still returns nullopt, so the caller's
        // EXPECT_EQ fails too and shows which case it was.
        try {
            run(std::move(work));
            ADD_FAILURE() << "no error";
        } catch (const orvane::core::NotFoundError& e) {
            return e.missing();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other error: " << e.what();
        }
        return std::nullopt;
    }

    // With no info the folder is left empty, which is how a patient folder without an information
    // file is laid out.
    fs::path makePatient(const std::string& folderName, std::optional<std::string> info) {
        auto folder = user / folderName;
        fs::create_directories(folder);
        if (info) {
            writeFile(folder / kInfo, *info);
        }
        return folder;
    }

    std::vector<std::string> listedIds() {
        std::vector<std::string> ids;
        for (const auto& patient : run(repo.getAllPatients("1"))) {
            ids.push_back(patient.id);
        }
        return ids;
    }

    // Members are built in declaration order: dir, then source and user derived from it, then the
    // collaborators, then repo, which is declared after all it is given and so is destroyed before
    // them.
    orvane::test::TempDir dir;
    fs::path source = dir / "source";
    fs::path user = source / "user_1";
    orvane::test::FakeSourceFolderRepository sourceFolder{source.string()};
    orvane::test::FakeLogRepository log;
    // Files are written on another thread, as the image workers do it.
    boost::asio::thread_pool disk{1};
    // Shared with the repository so tests can switch `full` on and read `calls` after the call.
    std::shared_ptr<orvane::test::FakeFileWriter> files = std::make_shared<orvane::test::FakeFileWriter>();
    // The same lock object is passed to every repository a test builds, the extra ones included.
    orvane::core::KeyedSharedMutex patientLocks;
    PatientRepositoryImpl repo{sourceFolder, log, disk.get_executor(), files, patientLocks};
    boost::asio::io_context io;
};

// Names sent to createPatient, and the exact bytes the information file must hold afterwards.
struct InfoCase {
    std::string first;
    std::string last;
    std::string expectedBytes;
};

TEST_F(PatientRepositoryTest, InformationFileIsCompactJsonEscapingOnlyQuotesBackslashesAndControls) {
    const InfoCase cases[] = {
        {"Jean", "Dupont", R"({"firstName":"Jean","lastName":"Dupont"})"},
        {"Jean \"Jo\"", "a\\b", R"({"firstName":"Jean \"Jo\"","lastName":"a\\b"})"},
        {"l1\nl2\tx", std::string("\x01\x1f\b\f\r", 5),
         R"({"firstName":"l1\nl2\tx","lastName":"\u0001\u001f\b\f\r"})"},
        // "/" and non-ASCII text are written as they are, never escaped.
        {"A/B", "Éloïse Müller\u2028", "{\"firstName\":\"A/B\",\"lastName\":\"Éloïse Müller\u2028\"}"},
        {"  ", "\x7f", "{\"firstName\":\"  \",\"lastName\":\"\x7f\"}"},
    };
    for (const auto& c : cases) {
        // Each case makes a new patient, so every folder is distinct by id. The folder is found
        // through formatPatientFolderName because names holding newlines or slashes cannot be
        // spelled out by hand.
        auto patient = run(repo.createPatient(c.first, c.last, "1"));
        auto folder = user / StorageLayout::formatPatientFolderName(patient.id, c.first, c.last);
        EXPECT_EQ(readFile(folder / kInfo), c.expectedBytes) << c.first;
        // Only the information file: no temporary left behind, no media folder made.
        EXPECT_EQ(listing(folder), std::vector<std::string>{kInfo});
        // The names read back as they were sent.
        auto read = run(repo.getPatientById("1", patient.id));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->firstName, c.first);
        EXPECT_EQ(read->lastName, c.last);
    }
}

// The regex requires lowercase hex, version nibble 4 and a variant nibble of 8, 9, a or b. The
// folder is named "<first> <last> patient_<id>".
TEST_F(PatientRepositoryTest, CreatePatientMakesAFolderNamedAfterANewVersion4Uuid) {
    auto patient = run(repo.createPatient("Jean", "Dupont", "1"));
    EXPECT_TRUE(std::regex_match(
        patient.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << patient.id;
    auto folder = user / ("Jean Dupont patient_" + patient.id);
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(patient.firstName, "Jean");
    EXPECT_EQ(patient.lastName, "Dupont");
    EXPECT_EQ(patient.photosCount, 0);
    // With no medias folder, the date is the folder's own modification time.
    EXPECT_EQ(patient.lastModifiedDate, orvane::core::fromFileTime(fs::last_write_time(folder)));
    // Two patients with the same names still get different ids, so their folders never collide.
    EXPECT_NE(run(repo.createPatient("Jean", "Dupont", "1")).id, patient.id);

    // User "2" has no folder. The failure is a StateError naming the user, and it is logged at
    // exception level under the operation's name.
    EXPECT_EQ(stateErrorOf(repo.createPatient("A", "B", "2")), "User folder not found: 2");
    EXPECT_TRUE(log.has("exception", "[DEBUG] PatientRepositoryImpl: Error in createPatient"));
}

// Only folders whose names end in "patient_<id>" and that hold an information file are listed.
// "patient_b" is in the older form without names and is still listed with id "b". "notes" has a
// file but no marker, and "patient_file" is a plain file.
TEST_F(PatientRepositoryTest, ListsPatientsNewestFirstAndSkipsFoldersWithoutInformationFile) {
    auto a = makePatient("Anne A patient_a", R"({"firstName":"Anne","lastName":"A"})");
    auto b = makePatient("patient_b", R"({"firstName":"Bob","lastName":"B"})");
    auto c = makePatient("Carl C patient_c", R"({"firstName":"Carl","lastName":"C"})");
    makePatient("Empty patient_noinfo", std::nullopt);
    makePatient("notes", R"({"firstName":"Not","lastName":"Patient"})");
    writeFile(user / "patient_file", "a file, not a folder");
    writeFile(a / "medias" / "photo.jpg", "jpeg");
    setTime(a / "medias" / "photo.jpg", 5000);
    // Folder times are set after every write inside them, because adding an entry changes a
    // folder's modification time.
    setTime(a, 1000);
    setTime(b, 3000);
    setTime(c, 2000);

    auto patients = run(repo.getAllPatients("1"));
    ASSERT_EQ(patients.size(), 3u);
    // Fields run id, first name, last name, date, photo count. Anne's date is her photograph's
    // 5000 rather than her folder's 1000, which puts her ahead of Bob at 3000 and Carl at 2000.
    // Her photo count is still expected as 0.
    EXPECT_EQ(patients[0], (PatientEntity{"a", "Anne", "A", at(5000), 0}));
    EXPECT_EQ(patients[1], (PatientEntity{"b", "Bob", "B", at(3000), 0}));
    EXPECT_EQ(patients[2], (PatientEntity{"c", "Carl", "C", at(2000), 0}));
    EXPECT_TRUE(log.records().empty()) << "a folder without information file is skipped silently";

    EXPECT_EQ(stateErrorOf(repo.getAllPatients("2")), "User folder not found: 2");
    EXPECT_TRUE(log.has("exception", "[DEBUG] PatientRepositoryImpl: Error in getAllPatients"));
}

TEST_F(PatientRepositoryTest, BrokenInformationFilesAreLoggedAndSkippedWhileOthersAreListed) {
    // Each of these must fail to load: text that is not JSON, an array instead of an object, a
    // number or a boolean for a name, and a lone 0xE9 byte, which is not valid UTF-8.
    const std::pair<const char*, const char*> broken[] = {
        {"patient_text", "not json"},
        {"patient_array", "[\"Jean\",\"Dupont\"]"},
        {"patient_number", R"({"firstName":1,"lastName":"Dupont"})"},
        {"patient_bool", R"({"firstName":"Jean","lastName":true})"},
        {"patient_latin1", "{\"firstName\":\"\xe9\",\"lastName\":\"\"}"},
    };
    for (const auto& [name, content] : broken) {
        makePatient(name, std::string(content));
    }
    makePatient("Jean Dupont patient_good", R"({"firstName":"Jean","lastName":"Dupont"})");
    // An empty object gives empty names. A null name reads as empty. Extra keys, including an
    // "id", are ignored, so the id still comes from the folder name ("nulls").
    makePatient("patient_empty", "{}");
    makePatient("patient_nulls", R"({"firstName":null,"lastName":"Curie","age":4,"id":"other"})");

    auto patients = run(repo.getAllPatients("1"));
    std::map<std::string, std::pair<std::string, std::string>> names;
    for (const auto& p : patients) {
        names[p.id] = {p.firstName, p.lastName};
    }
    EXPECT_EQ(names, (std::map<std::string, std::pair<std::string, std::string>>{
                         {"good", {"Jean", "Dupont"}}, {"empty", {"", ""}}, {"nulls", {"", "Curie"}}}));
    for (const auto& [name, content] : broken) {
        const auto message =
            "[DEBUG] PatientRepositoryImpl: Error loading patient from " + (user / name).string();
        EXPECT_TRUE(log.has("exception", message)) << message;
    }
    // Exactly one record per broken folder, so folders that load, including the empty and null
    // ones, log nothing.
    EXPECT_EQ(log.records().size(), std::size(broken));

    // Read on its own, a broken patient is a failure, not an absent patient.
    EXPECT_THROW(run(repo.getPatientById("1", "text")), std::exception);
    EXPECT_TRUE(log.has("exception", "[DEBUG] PatientRepositoryImpl: Error in getPatientById"));
}

TEST_F(PatientRepositoryTest, GetPatientByIdGivesNothingForUnknownPatientsOrFoldersWithoutFile) {
    auto folder = makePatient("Jean Dupont patient_abc", R"({"firstName":"Jean","lastName":"Dupont"})");
    setTime(folder, 4000);
    makePatient("patient_noinfo", std::nullopt);

    EXPECT_EQ(run(repo.getPatientById("1", "abc")), (PatientEntity{"abc", "Jean", "Dupont", at(4000), 0}));
    // StorageLayout does find the folder without a file (next line), yet the repository answers
    // nothing for it and logs nothing.
    EXPECT_EQ(run(repo.getPatientById("1", "noinfo")), std::nullopt);
    EXPECT_EQ(StorageLayout::findPatientFolderByUuid(user, "noinfo"), user / "patient_noinfo");
    EXPECT_EQ(run(repo.getPatientById("1", "missing")), std::nullopt);
    // The id is matched against the part after "patient_", so passing a whole folder name finds
    // nothing.
    EXPECT_EQ(run(repo.getPatientById("1", "Jean Dupont patient_abc")), std::nullopt);
    EXPECT_TRUE(log.records().empty());

    EXPECT_EQ(stateErrorOf(repo.getPatientById("2", "abc")), "User folder not found: 2");
    EXPECT_TRUE(log.has("exception", "[DEBUG] PatientRepositoryImpl: Error in getPatientById"));
}

TEST_F(PatientRepositoryTest, UpdateRenamesTheFolderWhenTheNameChangesEvenOnlyInLetterCase) {
    // Created with lowercase names; the update only capitalizes them and must still rename the
    // folder.
    auto patient = run(repo.createPatient("jean", "dupont", "1"));
    auto oldFolder = user / ("jean dupont patient_" + patient.id);
    // The photo at 7000 makes the expected date after the rename, and its bytes show that medias
    // moved along with the folder.
    writeFile(oldFolder / "medias" / "a.jpg", "jpeg");
    setTime(oldFolder / "medias" / "a.jpg", 7000);

    auto updated = run(repo.updatePatient("Jean", "Dupont", patient.id, "1"));
    auto newFolder = user / ("Jean Dupont patient_" + patient.id);
    EXPECT_EQ(updated, (PatientEntity{patient.id, "Jean", "Dupont", at(7000), 0}));
    EXPECT_FALSE(fs::exists(oldFolder));
    EXPECT_EQ(readFile(newFolder / kInfo), R"({"firstName":"Jean","lastName":"Dupont"})");
    EXPECT_EQ(readFile(newFolder / "medias" / "a.jpg"), "jpeg");

    // A folder in the older form is brought to the current form.
    makePatient("patient_old", R"({"firstName":"Old","lastName":"Form"})");
    run(repo.updatePatient("Marie", "Curie", "old", "1"));
    EXPECT_TRUE(fs::is_directory(user / "Marie Curie patient_old"));
    EXPECT_FALSE(fs::exists(user / "patient_old"));
}

TEST_F(PatientRepositoryTest, UpdateWithTheSameNamesKeepsTheFolderAndRewritesTheFile) {
    // Keys out of order, an extra key, spaces and a trailing newline. After the update the file
    // must be the compact two-key form even though the names did not change.
    auto folder = makePatient("Jean Dupont patient_abc",
                              "{ \"lastName\" : \"Dupont\", \"firstName\" : \"Jean\", \"x\": 1 }\n");
    writeFile(folder / "medias" / "a.jpg", "jpeg");
    setTime(folder / "medias" / "a.jpg", 6000);

    auto updated = run(repo.updatePatient("Jean", "Dupont", "abc", "1"));
    EXPECT_EQ(updated, (PatientEntity{"abc", "Jean", "Dupont", at(6000), 0}));
    // One entry only: no renamed copy and no leftover temporary file.
    EXPECT_EQ(listing(user), std::vector<std::string>{"Jean Dupont patient_abc"});
    EXPECT_EQ(readFile(folder / kInfo), R"({"firstName":"Jean","lastName":"Dupont"})");
}

TEST_F(PatientRepositoryTest, UpdateFailsWhenTheNewFolderExistsAndIsNotEmptyButKeepsTheNewNames) {
    // Both folders carry the id "abc"; the one listed first is the patient's folder, the other is the
    // non-empty folder in the way. Which is which follows the file system's listing order.
    fs::create_directories(user / "patient_abc");
    fs::create_directories(user / "Marie Curie patient_abc");
    auto order = listing(user);
    auto current = user / order[0];
    auto blocking = user / order[1];
    writeFile(current / kInfo, R"({"firstName":"Old","lastName":"Names"})");
    writeFile(blocking / "keep.txt", "other data");
    // Names that format to the blocking folder's name.
    std::string first = order[1] == "patient_abc" ? "" : "Marie";
    std::string last = order[1] == "patient_abc" ? "" : "Curie";

    // The rename into a non-empty folder throws, but the information file of the current folder
    // already holds the new names. The blocking folder keeps its own file and gains no information
    // file.
    EXPECT_THROW(run(repo.updatePatient(first, last, "abc", "1")), fs::filesystem_error);
    EXPECT_TRUE(log.has("exception", "[DEBUG] PatientRepositoryImpl: Error in updatePatient"));
    EXPECT_EQ(readFile(current / kInfo), "{\"firstName\":\"" + first + "\",\"lastName\":\"" + last + "\"}");
    EXPECT_EQ(readFile(blocking / "keep.txt"), "other data");
    EXPECT_FALSE(fs::exists(blocking / kInfo));
}

TEST_F(PatientRepositoryTest, UpdateAndDeleteFailForMissingPatients) {
    makePatient("patient_noinfo", std::nullopt);
    // A folder without an information file gives "Patient not found" and gets no file written. An
    // unknown id gives the different "Patient folder not found".
    EXPECT_EQ(stateErrorOf(repo.updatePatient("A", "B", "noinfo", "1")), "Patient not found: noinfo");
    EXPECT_EQ(listing(user / "patient_noinfo"), std::vector<std::string>{});
    EXPECT_EQ(stateErrorOf(repo.updatePatient("A", "B", "zzz", "1")), "Patient folder not found: zzz");
    EXPECT_TRUE(log.has("exception", "[DEBUG] PatientRepositoryImpl: Error in updatePatient"));
    EXPECT_EQ(stateErrorOf(repo.deletePatient("1", "zzz")), "Patient folder not found: zzz");
    EXPECT_TRUE(log.has("exception", "[DEBUG] PatientRepositoryImpl: Error in deletePatient"));
    // The user folder is resolved before the patient id, so an unknown user is reported even with
    // an unknown patient.
    EXPECT_EQ(stateErrorOf(repo.deletePatient("2", "zzz")), "User folder not found: 2");
}

TEST_F(PatientRepositoryTest, MissingUsersAndPatientsFailSayingWhatIsMissing) {
    // The endpoints choose their 404 by what is missing, never by reading the message.
    using Missing = orvane::core::NotFoundError::Missing;
    makePatient("patient_noinfo", std::nullopt);
    struct Case {
        const char* name;
        Missing missing;
        std::function<std::optional<Missing>()> call;
    };
    // Each case is wrapped in a lambda so the awaitable is made only when the loop runs it, under
    // its own SCOPED_TRACE.
    const Case cases[] = {
        {"update without information file", Missing::patient,
         [&] {
             return missingOf(repo.updatePatient("A", "B", "noinfo", "1"));
         }},
        {"update of an unknown patient", Missing::patient,
         [&] {
             return missingOf(repo.updatePatient("A", "B", "zzz", "1"));
         }},
        {"delete of an unknown patient", Missing::patient,
         [&] {
             return missingOf(repo.deletePatient("1", "zzz"));
         }},
        {"delete for an unknown user", Missing::userFolder,
         [&] {
             return missingOf(repo.deletePatient("2", "zzz"));
         }},
        {"update for an unknown user", Missing::userFolder,
         [&] {
             return missingOf(repo.updatePatient("A", "B", "zzz", "2"));
         }},
        {"list for an unknown user", Missing::userFolder,
         [&] {
             return missingOf(repo.getAllPatients("2"));
         }},
        {"read for an unknown user", Missing::userFolder,
         [&] {
             return missingOf(repo.getPatientById("2", "abc"));
         }},
        {"create for an unknown user", Missing::userFolder,
         [&] {
             return missingOf(repo.createPatient("A", "B", "2"));
         }},
        {"init of an id that names no folder", Missing::userFolder,
         [&] {
             // An id holding a separator is reported as a missing user folder rather than as a bad
             // argument.
             return missingOf(repo.initUser("a/b"));
         }},
        {"migration for an unknown user", Missing::userFolder,
         [&] {
             return missingOf(repo.migratePatientFolders("2"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.missing);
    }
}

TEST_F(PatientRepositoryTest, DeleteRemovesTheFolderWithEverythingInside) {
    auto keep = makePatient("Other patient_keep", R"({"firstName":"O","lastName":"P"})");
    auto patient = run(repo.createPatient("Jean", "Dupont", "1"));
    auto folder = user / ("Jean Dupont patient_" + patient.id);
    // Nested content in medias and thumb must go with the folder. The sibling "Other patient_keep"
    // must stay.
    writeFile(folder / "medias" / "a.jpg", "jpeg");
    writeFile(folder / "thumb" / "a.jpg", "thumb");

    run(repo.deletePatient("1", patient.id));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(keep / kInfo));
    EXPECT_EQ(run(repo.getPatientById("1", patient.id)), std::nullopt);
    // A second delete of the same id fails the way any unknown folder does.
    EXPECT_EQ(stateErrorOf(repo.deletePatient("1", patient.id)), "Patient folder not found: " + patient.id);
}

TEST_F(PatientRepositoryTest, DeletingALinkedPatientFolderRemovesTheLinkNotItsTarget) {
    auto target = dir / "elsewhere" / "Jean patient_lnk";
    writeFile(target / kInfo, R"({"firstName":"Jean","lastName":""})");
    writeFile(target / "medias" / "a.jpg", "jpeg");
    // The user folder holds only a directory symlink whose name ends in "patient_lnk"; the real
    // folder lies outside the source folder.
    fs::create_directory_symlink(target, user / "Jean patient_lnk");

    run(repo.deletePatient("1", "lnk"));
    // exists() on symlink_status checks the link itself, so this shows the link is gone; the next
    // check shows the target's media survives.
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / "Jean patient_lnk")));
    EXPECT_EQ(readFile(target / "medias" / "a.jpg"), "jpeg");
}

TEST_F(PatientRepositoryTest, LastModifiedDateFollowsOnlyPhotographsInMedias) {
    auto folder = makePatient("patient_abc", R"({"firstName":"Jean","lastName":"Dupont"})");
    // The optional is dereferenced without a check because patient "abc" exists in every step.
    auto date = [&] {
        return run(repo.getPatientById("1", "abc"))->lastModifiedDate;
    };

    setTime(folder, 1000);
    EXPECT_EQ(date(), at(1000)) << "no medias folder: the folder's own time";

    // Creating medias changes the folder's time, so the folder is set back to 1000 before each
    // check.
    fs::create_directories(folder / "medias");
    setTime(folder, 1000);
    EXPECT_EQ(date(), at(1000)) << "empty medias: the folder's own time";

    // Edited versions, derived images, the information file and links do not count.
    writeFile(folder / "edited" / "a.jpg", "e");
    writeFile(folder / "thumb" / "a.jpg", "t");
    writeFile(folder / "preview" / "a.jpg", "p");
    writeFile(dir / "outside.jpg", "o");
    // A symlink inside medias whose target is stamped 9000. The expected 1000 shows that neither
    // it nor the non-media folders count.
    fs::create_symlink(dir / "outside.jpg", folder / "medias" / "link.jpg");
    for (const auto& f : {folder / "edited" / "a.jpg", folder / "thumb" / "a.jpg",
                          folder / "preview" / "a.jpg", folder / kInfo, dir / "outside.jpg"}) {
        setTime(f, 9000);
    }
    setTime(folder, 1000);
    EXPECT_EQ(date(), at(1000));

    // A photograph older than the folder still wins: only when no photograph exists does the folder count.
    writeFile(folder / "medias" / "a.jpg", "jpeg");
    setTime(folder / "medias" / "a.jpg", 500);
    setTime(folder, 1000);
    // 500 is older than the folder's 1000, yet it is still chosen, since any photograph replaces
    // the folder time.
    EXPECT_EQ(date(), at(500));

    // The latest file anywhere under medias, subfolders included.
    writeFile(folder / "medias" / "sub" / "b.png", "png");
    setTime(folder / "medias" / "sub" / "b.png", 2500);
    writeFile(folder / "medias" / "c.jpg", "jpeg");
    setTime(folder / "medias" / "c.jpg", 2000);
    // The newest of 500, 2500 in a subfolder and 2000 is picked: 2500.
    EXPECT_EQ(date(), at(2500));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(PatientRepositoryTest, AnUnreadableMediasSubfolderIsLoggedAndTheDateFallsBack) {
    // Permission bits do not bind root, as the tests may run: the repository works on a thread that
    // they bind.
    orvane::test::UnprivilegedThread unprivileged;
    // A second repository whose disk work runs on the unprivileged thread; it shares the fixture's
    // source, log, writer and locks.
    PatientRepositoryImpl boundRepo{sourceFolder, log, unprivileged.asioExecutor(), files, patientLocks};
    auto folder = makePatient("patient_abc", R"({"firstName":"Jean","lastName":"Dupont"})");
    fs::create_directories(folder / "medias" / "locked");
    writeFile(folder / "medias" / "locked" / "x.jpg", "jpeg");
    fs::permissions(folder / "medias" / "locked", fs::perms::none);
    setTime(folder, 1000);

    // The whole call runs on the unprivileged executor. The locked subfolder's photo is
    // unreadable, so the date falls back to the folder's 1000 and the error is logged with the
    // folder path.
    EXPECT_EQ(orvane::test::runOn(unprivileged.asioExecutor(), boundRepo.getPatientById("1", "abc"))
                  ->lastModifiedDate,
              at(1000));
    EXPECT_TRUE(log.has("exception",
                        "PatientRepositoryImpl: Error computing lastModifiedDate for " + folder.string()));
    // Owner permissions are restored so the temporary directory can be removed after the test.
    fs::permissions(folder / "medias" / "locked", fs::perms::owner_all);
}

TEST_F(PatientRepositoryTest, InitUserCreatesTheFolderOnceAndRefusesIdsThatNameNoFolder) {
    // The user folder is "user_" followed by the id as given, space included.
    run(repo.initUser("Dr Martin"));
    EXPECT_TRUE(fs::is_directory(source / "user_Dr Martin"));
    writeFile(source / "user_Dr Martin" / "marker", "kept");
    // A second call leaves the existing folder and its contents alone, and neither call logs.
    run(repo.initUser("Dr Martin"));
    EXPECT_EQ(readFile(source / "user_Dr Martin" / "marker"), "kept");
    EXPECT_TRUE(log.records().empty());

    // Ids holding a slash, dot-dot segments or an embedded NUL are each refused as a missing user
    // folder. The tree snapshot shows no folder was made for any of them.
    auto before = tree(dir.path());
    EXPECT_EQ(stateErrorOf(repo.initUser("a/b")), "User folder not found: a/b");
    EXPECT_EQ(stateErrorOf(repo.initUser("../../escaped")), "User folder not found: ../../escaped");
    EXPECT_EQ(stateErrorOf(repo.initUser(std::string("a\0b", 3))),
              "User folder not found: " + std::string("a\0b", 3));
    EXPECT_EQ(tree(dir.path()), before);
    EXPECT_TRUE(log.has("exception", "[DEBUG] PatientRepositoryImpl: Error in initUser"));
}

TEST_F(PatientRepositoryTest, IdsFromRequestsNeverReachOutsideTheSourceFolder) {
    // "user_.." is a real user folder (the user id ".."); joining "user_" + "../../../outside" onto the
    // source folder would walk through it and out to a patient folder next to the source folder.
    fs::create_directories(source / "user_..");
    // A patient folder outside the source folder that "user_" + escapingUser would reach through
    // "user_..".
    auto outsideUser = dir / "outside";
    writeFile(outsideUser / "Jean patient_abc" / kInfo, R"({"firstName":"Jean","lastName":""})");
    // Patient ids are compared with folder names, never joined: these name nothing.
    writeFile(dir / "victim" / kInfo, R"({"firstName":"V","lastName":"V"})");
    makePatient("patient_x", R"({"firstName":"X","lastName":"X"})");
    const std::string escapingUser = "../../../outside";
    const std::string escapingPatients[] = {"../../../victim", "../../victim", "/../../../victim",
                                            "x/../../../../victim"};
    // The snapshot spans all of dir, so a write, creation or deletion anywhere outside or inside
    // the source folder would show.
    auto before = tree(dir.path());

    EXPECT_EQ(stateErrorOf(repo.getAllPatients(escapingUser)), "User folder not found: " + escapingUser);
    EXPECT_EQ(stateErrorOf(repo.getPatientById(escapingUser, "abc")),
              "User folder not found: " + escapingUser);
    EXPECT_EQ(stateErrorOf(repo.createPatient("A", "B", escapingUser)),
              "User folder not found: " + escapingUser);
    EXPECT_EQ(stateErrorOf(repo.updatePatient("A", "B", "abc", escapingUser)),
              "User folder not found: " + escapingUser);
    EXPECT_EQ(stateErrorOf(repo.deletePatient(escapingUser, "abc")),
              "User folder not found: " + escapingUser);
    EXPECT_EQ(stateErrorOf(repo.migratePatientFolders(escapingUser)),
              "User folder not found: " + escapingUser);
    // Every escaping patient id reads as absent and is refused by update and delete, since no
    // folder in user_1 carries it as its id.
    for (const auto& id : escapingPatients) {
        EXPECT_EQ(run(repo.getPatientById("1", id)), std::nullopt) << id;
        EXPECT_EQ(stateErrorOf(repo.updatePatient("A", "B", id, "1")), "Patient folder not found: " + id);
        EXPECT_EQ(stateErrorOf(repo.deletePatient("1", id)), "Patient folder not found: " + id);
    }
    EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(PatientRepositoryTest, ANameHoldingNulChangesNothing) {
    auto folder = makePatient("Jean patient_abc", R"({"firstName":"Jean","lastName":""})");
    auto before = tree(dir.path());
    // Built with an explicit length of 5 so the NUL stays inside the string.
    const std::string withNul("Je\0an", 5);
    // Both calls throw ArgumentError, and the snapshot and file bytes show nothing was created,
    // renamed or rewritten.
    EXPECT_THROW(run(repo.createPatient(withNul, "B", "1")), orvane::core::ArgumentError);
    EXPECT_THROW(run(repo.updatePatient(withNul, "B", "abc", "1")), orvane::core::ArgumentError);
    EXPECT_EQ(tree(dir.path()), before);
    EXPECT_EQ(readFile(folder / kInfo), R"({"firstName":"Jean","lastName":""})");
}

TEST_F(PatientRepositoryTest, EveryOperationFailsWithoutSourceFolderAndLogsItsOwnName) {
    // Built with no path, so the repository on top of it has no source folder.
    orvane::test::FakeSourceFolderRepository unset;
    PatientRepositoryImpl unconfigured{unset, log, disk.get_executor(), files, patientLocks};
    const std::pair<const char*, std::function<std::string()>> operations[] = {
        {"initUser",
         [&] {
             return stateErrorOf(unconfigured.initUser("1"));
         }},
        {"getAllPatients",
         [&] {
             return stateErrorOf(unconfigured.getAllPatients("1"));
         }},
        {"getPatientById",
         [&] {
             return stateErrorOf(unconfigured.getPatientById("1", "a"));
         }},
        {"createPatient",
         [&] {
             return stateErrorOf(unconfigured.createPatient("A", "B", "1"));
         }},
        {"updatePatient",
         [&] {
             return stateErrorOf(unconfigured.updatePatient("A", "B", "a", "1"));
         }},
        {"deletePatient",
         [&] {
             return stateErrorOf(unconfigured.deletePatient("1", "a"));
         }},
        {"migratePatientFolders",
         [&] {
             return stateErrorOf(unconfigured.migratePatientFolders("1"));
         }},
    };
    // The log is cleared per operation so each must leave exactly one record, naming itself, whose
    // error text is the StateError message prefixed with "Bad state: ".
    for (const auto& [name, call] : operations) {
        log.clear();
        EXPECT_EQ(call(), "Source folder not configured") << name;
        ASSERT_EQ(log.records().size(), 1u) << name;
        EXPECT_EQ(log.records()[0].message, std::string("[DEBUG] PatientRepositoryImpl: Error in ") + name);
        EXPECT_EQ(log.records()[0].error, "Bad state: Source folder not configured");
    }

    // An access error of the source folder setting passes unchanged.
    sourceFolder.failReadsWith(std::make_exception_ptr(orvane::core::GeneralError("Accès refusé")));
    try {
        run(repo.getAllPatients("1"));
        FAIL() << "no error";
    } catch (const orvane::core::GeneralError& e) {
        EXPECT_EQ(e.message(), "Accès refusé");
    }
}

TEST_F(PatientRepositoryTest, AMissingSourceFolderIsNeverMadeAgainAndEveryOperationNamesIt) {
    // A share or disk that is not mounted: nothing may be made beneath its mount point, and the
    // error names the folder without the words "not found" (which the endpoints answer with a 404).
    makePatient("Jean patient_abc", R"({"firstName":"Jean","lastName":""})");
    // Neither the path nor its parent exists. The second case is a regular file used as the source
    // folder.
    const fs::path missing = dir / "unmounted" / "photos";
    const fs::path file = dir / "a file";
    writeFile(file, "not a folder");
    const std::pair<const char*, std::function<std::string()>> operations[] = {
        {"initUser",
         [&] {
             return stateErrorOf(repo.initUser("1"));
         }},
        {"getAllPatients",
         [&] {
             return stateErrorOf(repo.getAllPatients("1"));
         }},
        {"getPatientById",
         [&] {
             return stateErrorOf(repo.getPatientById("1", "abc"));
         }},
        {"createPatient",
         [&] {
             return stateErrorOf(repo.createPatient("A", "B", "1"));
         }},
        {"updatePatient",
         [&] {
             return stateErrorOf(repo.updatePatient("A", "B", "abc", "1"));
         }},
        {"deletePatient",
         [&] {
             return stateErrorOf(repo.deletePatient("1", "abc"));
         }},
        {"migratePatientFolders",
         [&] {
             return stateErrorOf(repo.migratePatientFolders("1"));
         }},
    };
    // Both bad settings are tried with every operation before the tree is compared, so any folder
    // made on the way shows up.
    auto before = tree(dir.path());
    for (const auto& folder : {missing, file}) {
        run(sourceFolder.setSourceFolderPath(folder.string()));
        for (const auto& [name, call] : operations) {
            SCOPED_TRACE(std::string(name) + " in " + folder.string());
            log.clear();
            const std::string message = "Source folder is missing: " + folder.string();
            EXPECT_EQ(call(), message);
            // The message must not contain "not found", since endpoints answer that with a 404.
            EXPECT_EQ(message.find("not found"), std::string::npos);
            ASSERT_EQ(log.records().size(), 1u);
            EXPECT_EQ(log.records()[0].message,
                      std::string("[DEBUG] PatientRepositoryImpl: Error in ") + name);
            EXPECT_EQ(log.records()[0].error, "Bad state: " + message);
        }
    }
    EXPECT_EQ(tree(dir.path()), before) << "something was made or changed";
    EXPECT_FALSE(fs::exists(dir / "unmounted"));

    // Once the folder is back, initUser makes the user folder in it, and nothing above it.
    fs::create_directories(missing);
    run(sourceFolder.setSourceFolderPath(missing.string()));
    run(repo.initUser("2"));
    EXPECT_EQ(listing(missing), std::vector<std::string>{"user_2"});
}

TEST_F(PatientRepositoryTest, AFullDiskLeavesNoPatientFolderBehindAndTheLogSaysWhy) {
    auto existing = makePatient("Jean patient_abc", R"({"firstName":"Jean","lastName":""})");
    auto before = tree(dir.path());
    // The fake writer now fails its writes with no space on the device.
    files->full = true;

    try {
        run(repo.createPatient("Ada", "Lovelace", "1"));
        FAIL() << "created on a full disk";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    }
    // calls is read with load(), since the writer runs on the disk thread. One call shows the
    // information file was attempted through the shared writer.
    EXPECT_EQ(files->calls.load(), 1) << "the information file was not written through the file writer";
    auto record = log.find("[DEBUG] PatientRepositoryImpl: Error in createPatient");
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->error.find("No space left on device"), std::string::npos) << record->error;

    // An update that cannot write keeps the folder, its name and its file as they were.
    EXPECT_THROW(run(repo.updatePatient("Jeanne", "Martin", "abc", "1")), std::system_error);
    record = log.find("[DEBUG] PatientRepositoryImpl: Error in updatePatient");
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->error.find("No space left on device"), std::string::npos) << record->error;
    EXPECT_EQ(readFile(existing / kInfo), R"({"firstName":"Jean","lastName":""})");
    // One snapshot covers both failures: the folder made for Ada is gone, and the renamed-to
    // folder for Jeanne Martin was never left.
    EXPECT_EQ(tree(dir.path()), before) << "a failed creation or update left something behind";

    // With room again, the same creation succeeds.
    files->full = false;
    // Turning `full` off is enough for the same names to succeed.
    auto patient = run(repo.createPatient("Ada", "Lovelace", "1"));
    EXPECT_TRUE(fs::exists(user / ("Ada Lovelace patient_" + patient.id) / kInfo));
}

// Runs `work` on the caller's loop `io` with the repository's disk work held on `disk`: `before` runs
// once the caller's loop has done all it can on its own, `after` once the disk work has run but before
// the caller's loop goes on; then `work` finishes.
template <class T>
T runWithDiskHeld(boost::asio::io_context& io, boost::asio::io_context& disk, boost::asio::awaitable<T> work,
                  const std::function<void()>& before, const std::function<void()>& after) {
    // use_future lets the test wait on the coroutine's result from outside either loop.
    auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    // restart is needed before reusing an io_context whose run or poll returned because it ran out
    // of work.
    io.restart();
    // poll runs only handlers ready now and never blocks. The work still pending afterwards shows
    // it is waiting on the disk executor.
    io.poll();
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "finished on the caller's loop";
    before();
    disk.restart();
    // run drains all disk work queued so far, then returns once diskIo has nothing left.
    disk.run();
    after();
    io.restart();
    // run_one_for handles at most one event per pass and waits at most a second, so the future is
    // checked again after each.
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        io.run_one_for(std::chrono::seconds(1));
    }
    return done.get();
}

TEST_F(PatientRepositoryTest, InformationFilesAreWrittenAndFoldersDeletedOnTheDiskExecutor) {
    boost::asio::io_context diskIo;
    // The disk executor here is a separate loop, so disk work runs only when runWithDiskHeld runs
    // diskIo.
    PatientRepositoryImpl offLoop{sourceFolder, log, diskIo.get_executor(), files, patientLocks};
    const std::string lovelace = R"({"firstName":"Ada","lastName":"Lovelace"})";
    const std::string king = R"({"firstName":"Ada","lastName":"King"})";
    std::string id;
    auto infoOf = [&](const std::string& names) {
        return user / (names + " patient_" + id) / kInfo;
    };

    // The new patient's id is known only from its folder, once the disk work made it.
    auto created = runWithDiskHeld(
        io, diskIo, offLoop.createPatient("Ada", "Lovelace", "1"),
        [&] { EXPECT_TRUE(listing(user).empty()) << "created on the caller's loop"; },
        [&] {
            ASSERT_EQ(listing(user).size(), 1u) << "not created on the disk executor";
            // The id is taken from the only folder present, because the call has not returned yet.
            id = *StorageLayout::extractPatientIdFromFolderName(listing(user)[0]);
            EXPECT_EQ(readFile(infoOf("Ada Lovelace")), lovelace);
        });
    EXPECT_EQ(created.id, id);

    runWithDiskHeld(
        io, diskIo, offLoop.updatePatient("Ada", "King", id, "1"),
        [&] { EXPECT_EQ(readFile(infoOf("Ada Lovelace")), lovelace) << "written on the caller's loop"; },
        [&] { EXPECT_EQ(readFile(infoOf("Ada Lovelace")), king) << "not written on the disk executor"; });
    EXPECT_EQ(readFile(infoOf("Ada King")), king);

    // A photograph inside makes the folder non-empty, so the delete must remove a tree.
    writeFile(user / ("Ada King patient_" + id) / "medias" / "a.jpg", "photograph");
    runWithDiskHeld(
        io, diskIo, offLoop.deletePatient("1", id),
        [&] { EXPECT_FALSE(listing(user).empty()) << "deleted on the caller's loop"; },
        [&] { EXPECT_TRUE(listing(user).empty()) << "not deleted on the disk executor"; });
    EXPECT_TRUE(log.records().empty());
}

TEST_F(PatientRepositoryTest, MigrationRenamesFoldersToTheCurrentFormAndCountsThem) {
    const std::string jeanDupont = R"({"firstName":"Jean","lastName":"Dupont"})";
    // patient_a is in the older form and needs names. b already matches its file. c's folder names
    // differ from its file ("Jeanne"). d has empty and null names, so it goes to the bare form.
    // noinfo has no file and is left alone.
    makePatient("patient_a", jeanDupont);
    makePatient("Jean Dupont patient_b", jeanDupont);
    makePatient("Jean Dupont patient_c", R"({"firstName":"Jeanne","lastName":"Dupont"})");
    makePatient("X patient_d", R"({"firstName":"","lastName":null})");
    makePatient("patient_noinfo", std::nullopt);
    // A non-empty folder already holds the name "patient_e" would get.
    makePatient("patient_e", R"({"firstName":"Marie","lastName":"Curie"})");
    writeFile(user / "Marie Curie patient_e" / "keep.txt", "in the way");

    // Three renames, of a, c and d. e is blocked by the non-empty "Marie Curie patient_e", is
    // logged and is not counted.
    EXPECT_EQ(run(repo.migratePatientFolders("1")), 3);
    std::vector<std::string> names = listing(user);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Jean Dupont patient_a", "Jean Dupont patient_b",
                                               "Jeanne Dupont patient_c", "Marie Curie patient_e",
                                               "patient_d", "patient_e", "patient_noinfo"}));
    EXPECT_EQ(readFile(user / "Jean Dupont patient_a" / kInfo), jeanDupont)
        << "information files are not rewritten";
    EXPECT_TRUE(log.has(
        "info", "PatientRepositoryImpl: Migrated folder from \"patient_a\" to \"Jean Dupont patient_a\""));
    EXPECT_TRUE(log.has("info", "PatientRepositoryImpl: Migrated folder from \"Jean Dupont patient_c\" to "
                                "\"Jeanne Dupont patient_c\""));
    EXPECT_TRUE(
        log.has("info", "PatientRepositoryImpl: Migrated folder from \"X patient_d\" to \"patient_d\""));
    EXPECT_TRUE(log.has("exception", "PatientRepositoryImpl: Error migrating folder \"patient_e\""));
    EXPECT_EQ(readFile(user / "Marie Curie patient_e" / "keep.txt"), "in the way");
    // Four records: the three renames at info level and the blocked folder at exception level.
    EXPECT_EQ(log.records().size(), 4u);

    log.clear();
    // Everything that could move already has, so the count is 0, but the blocked folder is tried
    // and logged again.
    EXPECT_EQ(run(repo.migratePatientFolders("1")), 0);
    EXPECT_EQ(log.records().size(), 1u) << "only the blocked folder again";
}

TEST_F(PatientRepositoryTest, ABrokenInformationFileStopsTheMigrationAfterEarlierRenames) {
    fs::create_directories(user / "patient_p");
    fs::create_directories(user / "patient_q");
    // Whichever folder is listed first gets a good file and is renamed; the second one is broken.
    auto order = listing(user);
    writeFile(user / order[0] / kInfo, R"({"firstName":"Jean","lastName":"Dupont"})");
    writeFile(user / order[1] / kInfo, R"({"firstName":["not","text"]})");
    auto renamed = "Jean Dupont " + order[0];

    // The broken file makes the whole call throw, yet the folder renamed before it keeps its new
    // name.
    EXPECT_THROW(run(repo.migratePatientFolders("1")), std::exception);
    EXPECT_TRUE(log.has("exception", "[DEBUG] PatientRepositoryImpl: Error in migratePatientFolders"));
    auto names = listing(user);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{renamed, order[1]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    EXPECT_EQ(stateErrorOf(repo.migratePatientFolders("2")), "User folder not found: 2");
}

} // namespace
