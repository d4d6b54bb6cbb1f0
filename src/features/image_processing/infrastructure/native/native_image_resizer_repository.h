#pragma once
// The first-choice resizer: hands the whole job (read, turn upright, shrink, encode, write) to the
// native image plug-in through NativeImageProcessingBridge. Reports true only when the plug-in says it
// wrote the file and the file is there; every failure of the call is logged and reported as false, so
// that the portable resizer takes over.
#include "features/image_processing/domain/i_image_resizer_repository.h"
#include "features/image_processing/infrastructure/native/native_image_processing_bridge.h"
#include "features/log/domain/i_log_repository.h"

#include <functional>
#include <memory>

namespace orvane::image_processing {

class NativeImageResizerRepository : public IImageResizerRepository {
public:
    // `logRepository` gives the log facade at the moment a failure is logged.
    NativeImageResizerRepository(std::unique_ptr<NativeImageProcessingBridge> bridge,
                                 std::function<log::ILogRepository&()> logRepository);

    // The bytes are not used: the plug-in always reads the source file itself. A failure to create the
    // output's folder is the only error that escapes.
    boost::asio::awaitable<bool> resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                                       std::optional<std::string_view> bytes,
                                                       std::string sourcePath, int maxHeight,
                                                       int maxWidth) override;

private:
    std::unique_ptr<NativeImageProcessingBridge> bridge_;
    std::function<log::ILogRepository&()> logRepository_;
};

} // namespace orvane::image_processing
