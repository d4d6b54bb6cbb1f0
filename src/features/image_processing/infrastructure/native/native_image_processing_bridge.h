#pragma once
// The application's side of the native image plug-in's channel "orvane/image_processing_native": sends
// one "processImage" request and reads its answer.
#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace orvane::image_processing {

class NativeImageProcessingBridge {
public:
    static constexpr const char* kChannelName = "orvane/image_processing_native";

    explicit NativeImageProcessingBridge(core::BinaryMessenger& messenger);

    // Asks the plug-in to write the picture at sourcePath, upright and shrunk to maxDimension, as a JPEG
    // of jpegQuality at outputPath (all four values cross as text). Completes with the written file's
    // path: the plug-in's non-empty text answer, or outputPath when it answers nothing. Any other
    // answer fails with a StateError; error answers fail with PlatformException and a missing plug-in
    // with MissingPluginException.
    boost::asio::awaitable<std::string> process(int jpegQuality, int maxDimension, std::string outputPath,
                                                std::string sourcePath);

private:
    core::MethodChannel channel_;
};

} // namespace orvane::image_processing
