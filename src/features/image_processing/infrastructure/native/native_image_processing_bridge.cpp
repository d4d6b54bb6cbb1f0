/*
 * Packs the four arguments into a map of text values and sends it as one "processImage" call on
 * the plug-in's channel. The answer is then turned into the path of the written file.
 */
#include "features/image_processing/infrastructure/native/native_image_processing_bridge.h"

#include "core/errors/errors.h"

namespace orvane::image_processing {

NativeImageProcessingBridge::NativeImageProcessingBridge(core::BinaryMessenger& messenger)
    : channel_(messenger, kChannelName) {}

boost::asio::awaitable<std::string> NativeImageProcessingBridge::process(int jpegQuality, int maxDimension,
                                                                         std::string outputPath,
                                                                         std::string sourcePath) {
    core::ValueMap request;
    request["sourcePath"] = core::Value(sourcePath);
    request["outputPath"] = core::Value(outputPath);
    request["maxDimension"] = core::Value(std::to_string(maxDimension));
    request["jpegQuality"] = core::Value(std::to_string(jpegQuality));

    const core::Value answer =
        co_await channel_.invokeMethod("processImage", core::Value(std::move(request)));
    // A null answer is read as the plug-in having written to the path it was given.
    if (answer.isNull()) {
        co_return outputPath;
    }
    // Empty text is not a path and fails below like any other unexpected answer.
    if (const auto* text = answer.get<std::string>(); text && !text->empty()) {
        co_return *text;
    }
    throw core::StateError("Réponse inattendue du plugin natif: " + answer.toString());
}

} // namespace orvane::image_processing
