/*
 * Drives the bookmark manager's channel and checks both its replies and the record it keeps in
 * preferences. saveBookmark stores a record holding the folder's path and inode without starting
 * access. startAccessing reads that record, checks that the folder still exists, is a directory
 * and is writable, and sets activeFolder. clearBookmark forgets both. Calls go through a
 * BinaryMessenger and are answered on a one-thread worker pool, and each helper call blocks until
 * that reply arrives.
 */
#include "host/common/security_scoped_bookmark_manager.h"

#include "core/async/image_workers.h"
#include "support/core/preferences/in_memory_preferences.h"

#include "support/temp_dir.h"
#include "support/unprivileged_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane::core;
using orvane::host::SecurityScopedBookmarkManager;
using orvane::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Preferences key of the saved record. Tests write it directly to stand for outside or damaged
// state.
constexpr const char* kKey = "source_folder_security_scoped_bookmark";

class BookmarkManagerTest : public ::testing::Test {
protected:
    void SetUp() override { manager.registerWith(messenger, workers.executor()); }

    // The reply callback fulfils the promise from the answering thread. get() waits for it, so
    // each call is synchronous from the test's side.
    MethodReply call(const std::string& method, Value arguments = {}) {
        std::promise<MethodReply> reply;
        messenger.send(SecurityScopedBookmarkManager::kChannelName, MethodCall{method, std::move(arguments)},
                       [&](MethodReply r) { reply.set_value(std::move(r)); });
        return reply.get_future().get();
    }
    static Value pathArgument(const fs::path& path) {
        ValueMap map;
        map["path"] = Value(path.string());
        return map;
    }
    // Gives st_ino as decimal text, the form in which the tests look for the inode inside the
    // record.
    static std::string inodeOf(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return std::to_string(info.st_ino);
    }

    ImageWorkers workers{1};
    BinaryMessenger messenger;
    InMemoryPreferences preferences;
    SecurityScopedBookmarkManager manager{preferences};
    TempDir tmp;
    // Runs during member initialization and relies on tmp being declared above it, so the folder
    // exists before any test body.
    fs::path photos = [this] {
        fs::create_directories(tmp / "photos");
        return tmp / "photos";
    }();
};

const Value kTrue(true);
const Value kFalse(false);

// A null value, a list, a map without "path" and a numeric path all get invalid_arguments with
// null details. The record already stored is left untouched.
TEST_F(BookmarkManagerTest, SaveBookmarkWithoutAStringPathIsRefused) {
    preferences.setString(kKey, "previous record");
    ValueMap withoutPath;
    withoutPath["folder"] = Value("/srv");
    ValueMap numberPath;
    numberPath["path"] = Value(5);
    for (const Value& arguments :
         {Value(), Value(ValueList{Value("/srv")}), Value(withoutPath), Value(numberPath)}) {
        const auto reply = call("saveBookmark", arguments);
        const auto* error = std::get_if<ErrorReply>(&reply);
        ASSERT_NE(error, nullptr) << arguments.toString();
        EXPECT_EQ(error->code, "invalid_arguments");
        EXPECT_EQ(error->message, "Chemin Linux absent");
        EXPECT_TRUE(error->details.isNull());
    }
    EXPECT_EQ(preferences.getString(kKey), "previous record");
}

// A missing folder is a bookmark_error whose message is the system's error text, and nothing is
// stored.
TEST_F(BookmarkManagerTest, SaveBookmarkOfAMissingFolderIsABookmarkError) {
    const auto reply = call("saveBookmark", pathArgument(tmp / "missing"));
    const auto* error = std::get_if<ErrorReply>(&reply);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, "bookmark_error");
    EXPECT_EQ(error->message, "No such file or directory");
    EXPECT_FALSE(preferences.getString(kKey).has_value());
}

// Having no record is answered false, not as an error.
TEST_F(BookmarkManagerTest, StartAccessingBeforeAnySaveAnswersFalse) {
    EXPECT_EQ(std::get<Value>(call("startAccessing")), kFalse);
}

TEST_F(BookmarkManagerTest, SavedFolderIsAccessedAndTheSecondStartReadsNothingAgain) {
    EXPECT_EQ(std::get<Value>(call("saveBookmark", pathArgument(photos))), kTrue);
    EXPECT_FALSE(manager.activeFolder().has_value()) << "saving does not start access";
    const std::string record = *preferences.getString(kKey);
    EXPECT_NE(record.find(photos.string()), std::string::npos);
    EXPECT_NE(record.find(inodeOf(photos)), std::string::npos);

    EXPECT_EQ(std::get<Value>(call("startAccessing")), kTrue);
    EXPECT_EQ(manager.activeFolder(), photos.string());

    // The record is corrupted after access has started. A second startAccessing still answers
    // true, which shows it does not read the record again while access is active.
    preferences.setString(kKey, "not a record any more");
    EXPECT_EQ(std::get<Value>(call("startAccessing")), kTrue);
}

// Saving another folder ends the current access, and the next startAccessing uses the new record.
TEST_F(BookmarkManagerTest, SavingANewFolderEndsAccessToThePreviousOne) {
    fs::create_directories(tmp / "other");
    call("saveBookmark", pathArgument(photos));
    call("startAccessing");
    call("saveBookmark", pathArgument(tmp / "other"));
    EXPECT_FALSE(manager.activeFolder().has_value());
    EXPECT_EQ(std::get<Value>(call("startAccessing")), kTrue);
    EXPECT_EQ(manager.activeFolder(), (tmp / "other").string());
}

// Clearing succeeds even with no record. Afterwards activeFolder and the stored record are both
// gone, so startAccessing answers false.
TEST_F(BookmarkManagerTest, ClearBookmarkAnswersTrueAndForgetsTheFolder) {
    EXPECT_EQ(std::get<Value>(call("clearBookmark")), kTrue);

    call("saveBookmark", pathArgument(photos));
    call("startAccessing");
    EXPECT_EQ(std::get<Value>(call("clearBookmark")), kTrue);
    EXPECT_FALSE(manager.activeFolder().has_value());
    EXPECT_FALSE(preferences.getString(kKey).has_value());
    EXPECT_EQ(std::get<Value>(call("startAccessing")), kFalse);
}

TEST_F(BookmarkManagerTest, AFolderReplacedAtTheSamePathRenewsTheStaleRecord) {
    call("saveBookmark", pathArgument(photos));
    const std::string oldInode = inodeOf(photos);
    // The replacement exists before the old folder goes, so it cannot reuse the old inode.
    fs::create_directories(tmp / "replacement");
    fs::remove(photos);
    fs::rename(tmp / "replacement", photos);
    ASSERT_NE(inodeOf(photos), oldInode);

    EXPECT_EQ(std::get<Value>(call("startAccessing")), kTrue);
    const std::string record = *preferences.getString(kKey);
    // Quotes around the inode force a whole-value match, so an old inode "12" cannot be found
    // inside a new "123".
    EXPECT_NE(record.find("\"" + inodeOf(photos) + "\""), std::string::npos) << record;
    EXPECT_EQ(record.find("\"" + oldInode + "\""), std::string::npos) << record;
}

// Non-JSON, an array, a map without device and inode, and a non-string path each give access_error
// with the same fixed message.
TEST_F(BookmarkManagerTest, AnUnreadableRecordIsAnAccessError) {
    for (const char* record :
         {"garbage", "[1,2]", R"({"path":"/srv"})", R"({"path":5,"device":"1","inode":"2"})"}) {
        preferences.setString(kKey, record);
        const auto reply = call("startAccessing");
        const auto* error = std::get_if<ErrorReply>(&reply);
        ASSERT_NE(error, nullptr) << record;
        EXPECT_EQ(error->code, "access_error");
        EXPECT_EQ(error->message, "Enregistrement du dossier source illisible");
    }
}

// A removed folder and a regular file are both answered false rather than as errors, and neither
// starts access.
TEST_F(BookmarkManagerTest, AFolderThatIsGoneOrNotAFolderIsRefused) {
    call("saveBookmark", pathArgument(photos));
    fs::remove(photos);
    EXPECT_EQ(std::get<Value>(call("startAccessing")), kFalse);

    orvane::test::writeFile(tmp / "file", "x");
    call("saveBookmark", pathArgument(tmp / "file"));
    EXPECT_EQ(std::get<Value>(call("startAccessing")), kFalse);
    EXPECT_FALSE(manager.activeFolder().has_value());
}

TEST_F(BookmarkManagerTest, AFolderThisProcessCannotWriteIsRefused) {
    // Permission bits do not bind root, as the tests may run: the channel is answered on a thread that
    // they bind.
    orvane::test::UnprivilegedThread answering;
    manager.registerWith(messenger, answering.executor());

    call("saveBookmark", pathArgument(photos));
    // Read and execute only, no write: refused. Restoring owner_all lets access succeed and lets
    // the temporary folder be removed afterwards.
    fs::permissions(photos, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(std::get<Value>(call("startAccessing")), kFalse);
    fs::permissions(photos, fs::perms::owner_all);
    EXPECT_EQ(std::get<Value>(call("startAccessing")), kTrue);

    // Re-registers on the fixture's executor before answering goes out of scope at the end of the
    // test.
    manager.registerWith(messenger, workers.executor());
}

TEST_F(BookmarkManagerTest, AnUnknownMethodIsNotImplemented) {
    EXPECT_TRUE(std::holds_alternative<NotImplementedReply>(call("resolveBookmark")));
}

// Uses its own messenger so the fixture's registration cannot answer. NoHandlerReply after reset
// shows that destroying the manager removes its handler from the messenger.
TEST_F(BookmarkManagerTest, ADestroyedManagerNoLongerAnswersTheChannel) {
    auto other = std::make_unique<SecurityScopedBookmarkManager>(preferences);
    BinaryMessenger own;
    other->registerWith(own, workers.executor());
    other.reset();
    std::promise<MethodReply> reply;
    own.send(SecurityScopedBookmarkManager::kChannelName, MethodCall{"startAccessing", {}},
             [&](MethodReply r) { reply.set_value(std::move(r)); });
    EXPECT_TRUE(std::holds_alternative<NoHandlerReply>(reply.get_future().get()));
}

} // namespace
