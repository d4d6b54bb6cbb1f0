/*
 * Exercises SourceFolderRepositoryImpl over in-memory preferences and a recorder that answers the
 * bookmark channel on a worker executor, while the repository's coroutines run on a started
 * AppLoop. The tests pin down the order of channel calls. Choosing a folder sends saveBookmark
 * then startAccessing before the path is stored, and clearing sends clearBookmark before the path
 * is removed. Reading sends startAccessing once per stored choice. A refusal or a channel error
 * leaves the stored path unchanged.
 */
#include "features/settings/data/repositories/source_folder_repository_impl.h"

#include "core/async/app_loop.h"
#include "core/async/image_workers.h"
#include "core/errors/errors.h"
#include "support/core/preferences/in_memory_preferences.h"

#include "support/async_test_support.h"
#include "support/channel_call_recorder.h"

#include <gtest/gtest.h>

using namespace orvane::core;
using orvane::settings::SourceFolderRepositoryImpl;
using orvane::test::ChannelCallRecorder;
using orvane::test::runOn;

namespace {

constexpr const char* kStoredRefused = "Accès Linux refusé pour le dossier source enregistré";
constexpr const char* kSelectedRefused = "Accès Linux refusé pour le dossier source sélectionné";

class SourceFolderRepositoryImplTest : public ::testing::Test {
protected:
    // Every host method answers true by default; a test overrides a single answer to exercise a
    // refusal or an error.
    void SetUp() override {
        loop.start();
        host.answerValue("startAccessing", true);
        host.answerValue("saveBookmark", true);
        host.answerValue("clearBookmark", true);
    }
    void TearDown() override { loop.stop(); }
    // Blocks until the work finishes on the loop's executor; the tests rely on an exception thrown
    // by the work reaching the caller through this helper.
    template <class T> T run(boost::asio::awaitable<T> work) {
        return runOn(loop.asioExecutor(), std::move(work));
    }

    // The text of the GeneralError the work fails with.
    template <class T> std::string generalErrorOf(boost::asio::awaitable<T> work) {
        try {
            run(std::move(work));
        } catch (const GeneralError& e) {
            return e.message();
        }
        // Reached when the work ends without throwing; exceptions of any other type leave the
        // helper unchanged.
        return "no GeneralError";
    }

    AppLoop loop;
    ImageWorkers workers{1};
    BinaryMessenger messenger;
    InMemoryPreferences preferences;
    // Answers come from the worker pool's executor, not from the loop the repository runs on.
    ChannelCallRecorder host{messenger, "orvane_server_app/macos_security_scoped_bookmark",
                             workers.executor()};
    // Declared after the messenger and preferences it is given, so it is built after them and
    // destroyed before them.
    SourceFolderRepositoryImpl repository{messenger, preferences};
};

TEST_F(SourceFolderRepositoryImplTest, TheRefusalTextsNameThePlatform) {
    EXPECT_EQ(SourceFolderRepositoryImpl::storedFolderRefusedMessage(), kStoredRefused);
    EXPECT_EQ(SourceFolderRepositoryImpl::selectedFolderRefusedMessage(), kSelectedRefused);
}

TEST_F(SourceFolderRepositoryImplTest, WithNoFolderChosenNothingIsReturnedAndNothingIsSent) {
    EXPECT_EQ(run(repository.getSourceFolderPath()), std::nullopt);
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(SourceFolderRepositoryImplTest, ReadingTheStoredFolderActivatesItsBookmarkUntilTheChoiceChanges) {
    preferences.setString("source_folder_path", "/srv/photos");
    EXPECT_EQ(run(repository.getSourceFolderPath()), "/srv/photos");
    EXPECT_EQ(run(repository.getSourceFolderPath()), "/srv/photos");
    // The second read sends nothing, because access granted for a choice is reused.
    EXPECT_EQ(host.methods(), std::vector<std::string>{"startAccessing"}) << "granted access lasts";

    run(repository.clearSourceFolderPath());
    preferences.setString("source_folder_path", "/srv/photos");
    host.answerValue("startAccessing", false);
    // After a clear the same path is treated as a new choice, so startAccessing is sent again; a
    // false answer becomes a GeneralError carrying the stored-folder text.
    EXPECT_EQ(generalErrorOf(repository.getSourceFolderPath()), kStoredRefused)
        << "asked again after a clear";

    host.answerValue("startAccessing", true);
    run(repository.setSourceFolderPath("/srv/new"));
    EXPECT_EQ(run(repository.getSourceFolderPath()), "/srv/new");
    // Trace: first read, clear, refused read, then the set (saveBookmark, startAccessing); the
    // read of /srv/new adds no call.
    EXPECT_EQ(host.methods(), (std::vector<std::string>{"startAccessing", "clearBookmark", "startAccessing",
                                                        "saveBookmark", "startAccessing"}))
        << "a choice's own activation grants access";
}

TEST_F(SourceFolderRepositoryImplTest, ReadingFailsUnlessTheHostAnswersTrue) {
    preferences.setString("source_folder_path", "/srv/photos");
    // Only a boolean true grants access: false, null, the string "true" and the integer 1 are each
    // refused.
    for (const Value& answer : {Value(false), Value(), Value("true"), Value(1)}) {
        host.answerValue("startAccessing", answer);
        EXPECT_EQ(generalErrorOf(repository.getSourceFolderPath()), kStoredRefused) << answer.toString();
    }
}

TEST_F(SourceFolderRepositoryImplTest, ChoosingAFolderSavesTheBookmarkStartsAccessThenStoresThePath) {
    run(repository.setSourceFolderPath("/srv/new photos"));
    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "saveBookmark");
    ValueMap expected;
    expected["path"] = Value("/srv/new photos");
    EXPECT_EQ(calls[0].arguments, Value(expected));
    EXPECT_EQ(calls[1].method, "startAccessing");
    EXPECT_EQ(preferences.getString("source_folder_path"), "/srv/new photos");
}

TEST_F(SourceFolderRepositoryImplTest, ARefusedChoiceKeepsThePreviousPath) {
    preferences.setString("source_folder_path", "/srv/old");
    host.answerValue("startAccessing", false);
    EXPECT_EQ(generalErrorOf(repository.setSourceFolderPath("/srv/new")), kSelectedRefused);
    EXPECT_EQ(preferences.getString("source_folder_path"), "/srv/old");
}

TEST_F(SourceFolderRepositoryImplTest, AFailedChannelCallPassesThroughAndLeavesThePreferenceUntouched) {
    preferences.setString("source_folder_path", "/srv/old");
    host.answerError("saveBookmark", "bookmark_error", "No such file or directory");
    try {
        run(repository.setSourceFolderPath("/srv/missing"));
        FAIL() << "no error";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "bookmark_error");
        EXPECT_EQ(e.message(), "No such file or directory");
    }
    // A failing saveBookmark stops the choice before startAccessing is sent.
    EXPECT_EQ(host.methods(), std::vector<std::string>{"saveBookmark"});
    EXPECT_EQ(preferences.getString("source_folder_path"), "/srv/old");

    host.answerError("clearBookmark", "error", "host trouble");
    EXPECT_THROW(run(repository.clearSourceFolderPath()), PlatformException);
    EXPECT_EQ(preferences.getString("source_folder_path"), "/srv/old");

    host.answerError("startAccessing", "access_error", "Enregistrement du dossier source illisible");
    // A channel error from startAccessing passes through as a PlatformException, not as the
    // refusal GeneralError.
    EXPECT_THROW(run(repository.getSourceFolderPath()), PlatformException);
}

TEST_F(SourceFolderRepositoryImplTest, WithoutAHostEveryCallOnASetFolderFails) {
    // No handler is registered on this messenger; a read with no stored path sends nothing and
    // succeeds, but setting a folder throws.
    BinaryMessenger noHost;
    SourceFolderRepositoryImpl alone(noHost, preferences);
    EXPECT_EQ(run(alone.getSourceFolderPath()), std::nullopt);
    EXPECT_THROW(run(alone.setSourceFolderPath("/srv/photos")), MissingPluginException);
    EXPECT_FALSE(preferences.getString("source_folder_path").has_value());
}

TEST_F(SourceFolderRepositoryImplTest, ClearingRemovesTheBookmarkThenThePathAndWorksWhenNothingIsSet) {
    run(repository.clearSourceFolderPath());
    EXPECT_EQ(run(repository.getSourceFolderPath()), std::nullopt);
    // Clearing with nothing stored still sends clearBookmark.
    EXPECT_EQ(host.methods(), std::vector<std::string>{"clearBookmark"});

    run(repository.setSourceFolderPath("/srv/photos"));
    run(repository.clearSourceFolderPath());
    EXPECT_FALSE(preferences.getString("source_folder_path").has_value());
    EXPECT_EQ(host.methods().back(), "clearBookmark");
}

} // namespace
