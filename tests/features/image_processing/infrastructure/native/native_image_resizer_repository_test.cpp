#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "features/image_processing/infrastructure/native/native_image_resizer_repository.h"
#include "plugin/pixorel/pixorel_plugin.h"

#include "support/async_test_support.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "support/pixorel_test_images.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace orvane::core;
using orvane::image_processing::NativeImageProcessingBridge;
using orvane::image_processing::NativeImageResizerRepository;
namespace test = orvane::test;
namespace fs = std::filesystem;

namespace {

// The bridge calls this channel, so a handler only receives calls when it is set here; the
// expected MissingPluginException texts below repeat the same name.
constexpr const char* kChannel = "orvane/image_processing_native";

class NativeImageResizerRepositoryTest : public ::testing::Test {
protected:
    // Only the source exists at the start; the output's "thumb" folder is left absent, which
    // NeverMakesTheOutputFolder relies on.
    void SetUp() override { test::writeFile(source, "photograph bytes"); }

    // Installs a plug-in stand-in that records each call (with whether the output folder existed then)
    // and answers with `answer`.
    void answerWith(std::function<void(const MethodCall&, MethodResult&)> answer) {
        // The handler runs on the worker executor rather than on `io`, so the counters it touches
        // are atomics; lastArguments is only read after runAwaitable has returned.
        messenger.setMethodCallHandler(kChannel, &workers.executor(),
                                       [this, answer](const MethodCall& call, MethodResult result) {
                                           ++calls;
                                           lastArguments = call.arguments;
                                           // This is taken before `answer` runs, because an answer
                                           // may write the output and create its folder.
                                           folderExistedAtCall = fs::is_directory(output.parent_path());
                                           answer(call, result);
                                       });
    }

    bool resize(int maxHeight = 400, int maxWidth = 400, int quality = 75) {
        // No bytes are passed, so the repository has to read the picture from the source path.
        return test::runAwaitable(io, repository.resizeAndRotateToFile(output.string(), quality, std::nullopt,
                                                                       source.string(), maxHeight, maxWidth));
    }

    boost::asio::io_context io;
    ImageWorkers workers{1};
    BinaryMessenger messenger;
    test::FakeLogRepository log;
    int logLookups = 0;
    // The log is reached only through this callback, so logLookups shows whether the repository
    // asked for the log at all.
    NativeImageResizerRepository repository{std::make_unique<NativeImageProcessingBridge>(messenger),
                                            [this]() -> orvane::log::ILogRepository& {
                                                ++logLookups;
                                                return log;
                                            }};
    test::TempDir dir;
    fs::path source = dir / "patient" / "medias" / "photo.jpg";
    fs::path output = dir / "patient" / "thumb" / "photo_thumb.jpg";
    std::atomic<int> calls{0};
    Value lastArguments;
    std::atomic<bool> folderExistedAtCall{false};
};

TEST_F(NativeImageResizerRepositoryTest, AsksForTheSmallerSideAndTheQualityAsText) {
    answerWith([this](const MethodCall&, MethodResult& r) {
        test::writeFile(output, "jpeg");
        r.success(output.string());
    });
    EXPECT_TRUE(resize(400, 400, 75));
    EXPECT_EQ(lastArguments, Value(ValueMap{{"sourcePath", Value(source.string())},
                                            {"outputPath", Value(output.string())},
                                            {"maxDimension", Value("400")},
                                            {"jpegQuality", Value("75")}}));
    EXPECT_TRUE(resize(1920, 800, 90));
    // With a 1920 high and 800 wide box, the smaller side is sent: min(1920, 800) = 800.
    EXPECT_EQ(*lastArguments.get<ValueMap>()->at("maxDimension").get<std::string>(), "800");
    EXPECT_EQ(*lastArguments.get<ValueMap>()->at("jpegQuality").get<std::string>(), "90");
    EXPECT_TRUE(log.records().empty());
    // A successful call must not even look up the log.
    EXPECT_EQ(logLookups, 0);
}

TEST_F(NativeImageResizerRepositoryTest, MissingSourceIsFalseWithoutCallOrLog) {
    answerWith([](const MethodCall&, MethodResult& r) { r.success("/x.jpg"); });
    fs::remove(source);
    // The source is checked before the channel is used: the result is false, the plug-in is never
    // called and nothing is logged.
    EXPECT_FALSE(resize());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.records().empty());
    EXPECT_FALSE(fs::exists(output.parent_path()));
}

TEST_F(NativeImageResizerRepositoryTest, ReportsWhatThePluginDidAndLogsOnlyFailedCalls) {
    struct Case {
        std::string name;
        // Given the test folder and the output path; empty: no plug-in.
        std::function<void(const fs::path&, const fs::path&, MethodResult&)> answer;
        bool result;
        std::string logMessage; // empty: nothing logged
        std::string errorText;  // the logged error's text form
    };
    // A case gives true only when the plug-in names an existing file, or answers nothing while a
    // file exists at the output path. Channel errors and answers of the wrong kind are logged
    // once.
    const std::vector<Case> cases = {
        {"the plug-in wrote the file it names",
         [](const fs::path& folder, const fs::path&, MethodResult& r) {
             test::writeFile(folder / "elsewhere.jpg", "jpeg");
             r.success((folder / "elsewhere.jpg").string());
         },
         true, "", ""},
        {"a path where no file exists",
         [](const fs::path& folder, const fs::path&, MethodResult& r) {
             r.success((folder / "ghost.jpg").string());
         },
         false, "", ""},
        {"no answer, file at the output path",
         [](const fs::path&, const fs::path& out, MethodResult& r) {
             test::writeFile(out, "jpeg");
             r.success();
         },
         true, "", ""},
        {"no answer, nothing written", [](const fs::path&, const fs::path&, MethodResult& r) { r.success(); },
         false, "", ""},
        {"native_error",
         [](const fs::path&, const fs::path&, MethodResult& r) {
             r.error("native_error", "Impossible de charger l'image source");
         },
         false, "Erreur PlatformException lors du redimensionnement d'image",
         "PlatformException(native_error, Impossible de charger l'image source, null, null)"},
        {"method not implemented",
         [](const fs::path&, const fs::path&, MethodResult& r) { r.notImplemented(); }, false,
         "Erreur MissingPluginException lors du redimensionnement d'image",
         "MissingPluginException(No implementation found for method processImage on channel "
         "orvane/image_processing_native)"},
        {"no plug-in", nullptr, false, "Erreur MissingPluginException lors du redimensionnement d'image",
         "MissingPluginException(No implementation found for method processImage on channel "
         "orvane/image_processing_native)"},
        {"an empty text", [](const fs::path&, const fs::path&, MethodResult& r) { r.success(""); }, false,
         "Erreur inattendue lors du redimensionnement d'image",
         "Bad state: Réponse inattendue du plugin natif: "},
        {"a number", [](const fs::path&, const fs::path&, MethodResult& r) { r.success(42); }, false,
         "Erreur inattendue lors du redimensionnement d'image",
         "Bad state: Réponse inattendue du plugin natif: 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        logLookups = 0;
        // Each case starts without an output file, so a file left by an earlier case cannot turn a
        // "no answer" case true.
        fs::remove(output);
        if (c.answer) {
            answerWith([this, answer = c.answer](const MethodCall&, MethodResult& r) {
                answer(dir.path(), output, r);
            });
        } else {
            // With no handler, the call fails the same way as notImplemented and is logged with
            // the same MissingPluginException text.
            messenger.setMethodCallHandler(kChannel, nullptr, {});
        }
        EXPECT_EQ(resize(), c.result);
        const auto records = log.records();
        if (c.logMessage.empty()) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, "exception");
            EXPECT_EQ(records[0].message, c.logMessage);
            EXPECT_EQ(records[0].error, c.errorText);
        }
        // Each case logs one record or none, so the lookup count must be 0 or 1 to match.
        EXPECT_EQ(logLookups, static_cast<int>(records.size())) << "the log facade is looked up when logging";
    }
}

TEST_F(NativeImageResizerRepositoryTest, NeverMakesTheOutputFolder) {
    // The folder is its caller's to make: one that has gone (a patient renamed meanwhile) stays gone,
    // and the plug-in's write there fails.
    answerWith([this](const MethodCall&, MethodResult& r) { r.success(output.string()); });
    // The plug-in names the output path but writes nothing there, so the answer points at a file
    // that is missing and the result is false.
    EXPECT_FALSE(resize());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(folderExistedAtCall);
    EXPECT_FALSE(fs::exists(output.parent_path()));
}

TEST_F(NativeImageResizerRepositoryTest, WritesARealThumbnailThroughTheImagePlugin) {
    ImageWorkers delivery{1};
    // Replies go out through `delivery`, while the image work itself runs on the fixture's
    // `workers`.
    orvane::pixorel::PixorelPlugin::registerWith(messenger, delivery.executor(), workers.executor());
    test::writeFile(source, test::encodeJpeg(test::quartersPicture(1200, 800), 90));
    fs::create_directory(output.parent_path());
    EXPECT_TRUE(resize(400, 400, 75));
    const test::TestPicture thumbnail = test::decodeJpegFile(output);
    EXPECT_EQ(thumbnail.width, 400);
    // 1200 x 800 into a 400 box: the width is 400 and the height is 800 * 400 / 1200 = 266.67,
    // which is stored as 267.
    EXPECT_EQ(thumbnail.height, 267);
    EXPECT_TRUE(log.records().empty());
    // The handler is cleared here because it was registered with the executor of `delivery`, which
    // goes out of scope at the end of the test.
    messenger.setMethodCallHandler(kChannel, nullptr, {});
}

} // namespace
