/*
 * Checks NativeImageProcessingBridge, which sends a processImage call through a BinaryMessenger on
 * the native image processing channel. It turns the reply into an output path or an exception. A
 * handler installed on a worker executor records each call and then answers as the test chooses.
 * The tests check the arguments sent, how each kind of answer is read, and that channel errors
 * pass through.
 */
#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "core/errors/errors.h"
#include "features/image_processing/infrastructure/native/native_image_processing_bridge.h"

#include "support/async_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace orvane::core;
using orvane::image_processing::NativeImageProcessingBridge;
using orvane::test::runAwaitable;

namespace {

class NativeImageProcessingBridgeTest : public ::testing::Test {
protected:
    // Installs a plug-in stand-in that records each call and answers with `answer`.
    void answerWith(std::function<void(MethodResult&)> answer) {
        // The handler runs on the workers' executor rather than on io, so the recorded calls are
        // guarded by mutex.
        messenger.setMethodCallHandler("orvane/image_processing_native", &workers.executor(),
                                       [this, answer](const MethodCall& call, MethodResult result) {
                                           {
                                               std::lock_guard lock(mutex);
                                               calls.push_back(call);
                                           }
                                           answer(result);
                                       });
    }

    // The defaults are the thumbnail settings; the output and source paths are fixed so that
    // answers can be checked against them.
    std::string process(int quality = 75, int maxDimension = 400) {
        return runAwaitable(
            io, bridge.process(quality, maxDimension, "/patient/thumb/a_thumb.jpg", "/patient/medias/a.jpg"));
    }

    boost::asio::io_context io;
    ImageWorkers workers{1};
    BinaryMessenger messenger;
    NativeImageProcessingBridge bridge{messenger};
    std::mutex mutex;
    std::vector<MethodCall> calls;
};

// Numbers are sent as text: 90 and 1920 arrive as "90" and "1920".
TEST_F(NativeImageProcessingBridgeTest, SendsTheFourValuesAsTextToProcessImage) {
    answerWith([](MethodResult& r) { r.success("/patient/thumb/a_thumb.jpg"); });
    process(90, 1920);
    // Locked because the calls were appended on the worker's side.
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "processImage");
    EXPECT_EQ(calls[0].arguments, Value(ValueMap{{"sourcePath", Value("/patient/medias/a.jpg")},
                                                 {"outputPath", Value("/patient/thumb/a_thumb.jpg")},
                                                 {"maxDimension", Value("1920")},
                                                 {"jpegQuality", Value("90")}}));
}

TEST_F(NativeImageProcessingBridgeTest, ReadsTheAnswer) {
    struct Case {
        std::string name;
        Value answer;
        std::string result;    // when the answer is accepted
        std::string errorText; // else the StateError's text form
    };
    const std::string prefix = "Bad state: Réponse inattendue du plugin natif: ";
    // Only a non-empty path is accepted and returned, and null means the request's output path. An
    // empty text, a number, a truth value or a map gives a StateError naming the printed value,
    // which for an empty text leaves the prefix alone.
    const std::vector<Case> cases = {
        {"a path", Value("/elsewhere/written.jpg"), "/elsewhere/written.jpg", ""},
        {"nothing means the output path", Value(), "/patient/thumb/a_thumb.jpg", ""},
        {"an empty text", Value(""), "", prefix},
        {"a number", Value(5), "", prefix + "5"},
        {"a truth value", Value(true), "", prefix + "true"},
        {"a map", Value(ValueMap{{"path", Value("x")}}), "", prefix + "{path: x}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Installing a new handler for each case replaces the previous one on the same channel.
        answerWith([answer = c.answer](MethodResult& r) { r.success(answer); });
        if (c.errorText.empty()) {
            EXPECT_EQ(process(), c.result);
            continue;
        }
        try {
            process();
            ADD_FAILURE() << "accepted";
        } catch (const StateError& e) {
            EXPECT_EQ(std::string(e.what()), c.errorText);
            // message() is what() without the "Bad state: " prefix.
            EXPECT_EQ(e.message(), c.errorText.substr(std::string("Bad state: ").size()));
        }
    }
}

// A channel error keeps its code and message as a PlatformException; a not-implemented answer and
// a removed handler both give MissingPluginException.
TEST_F(NativeImageProcessingBridgeTest, ChannelErrorsPassThroughUnchanged) {
    answerWith([](MethodResult& r) { r.error("native_error", "Impossible de charger l'image source"); });
    try {
        process();
        ADD_FAILURE() << "no error";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "native_error");
        EXPECT_EQ(e.message(), "Impossible de charger l'image source");
    }
    answerWith([](MethodResult& r) { r.notImplemented(); });
    EXPECT_THROW(process(), MissingPluginException);
    // A null executor and an empty function remove the handler from the channel.
    messenger.setMethodCallHandler("orvane/image_processing_native", nullptr, {});
    EXPECT_THROW(process(), MissingPluginException);
}

} // namespace
