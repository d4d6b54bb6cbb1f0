/*
 * Runs one resize through the native plug-in and turns every outcome into true or false. A missing
 * source is refused before the plug-in is called. The plug-in's answer is believed only once the
 * file it names is found on disk. Each exception from the call is caught, logged with a message
 * chosen by its type, and reported as false.
 */
#include "features/image_processing/infrastructure/native/native_image_resizer_repository.h"

#include "core/errors/errors.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace orvane::image_processing {

namespace {

bool fileExists(const std::filesystem::path& path) {
    std::error_code ec;
    // The error-code overload never throws; any error reading the path counts as no file.
    return std::filesystem::is_regular_file(path, ec);
}

const char* logMessageFor(const std::exception_ptr& error) {
    try {
        // Rethrowing lets the catch clauses sort the stored exception by type, the two plug-in
        // errors first and anything else last.
        std::rethrow_exception(error);
    } catch (const core::PlatformException&) {
        return "Erreur PlatformException lors du redimensionnement d'image";
    } catch (const core::MissingPluginException&) {
        return "Erreur MissingPluginException lors du redimensionnement d'image";
    } catch (...) {
        return "Erreur inattendue lors du redimensionnement d'image";
    }
}

} // namespace

NativeImageResizerRepository::NativeImageResizerRepository(
    std::unique_ptr<NativeImageProcessingBridge> bridge, std::function<log::ILogRepository&()> logRepository)
    : bridge_(std::move(bridge)), logRepository_(std::move(logRepository)) {}

boost::asio::awaitable<bool>
NativeImageResizerRepository::resizeAndRotateToFile(std::string outputPath, int jpegQuality,
                                                    std::optional<std::string_view>, std::string sourcePath,
                                                    int maxHeight, int maxWidth) {
    // No plug-in call and no log entry for a source that is not a regular file.
    if (!fileExists(sourcePath)) {
        co_return false;
    }
    // The output's folder is the caller's to make: one that has gone meanwhile is never made again.
    std::exception_ptr failure;
    try {
        const std::string written =
            co_await bridge_->process(jpegQuality, std::min(maxWidth, maxHeight), outputPath, sourcePath);
        // The file is checked at the plug-in's returned path, which may differ from outputPath.
        co_return fileExists(written);
    } catch (...) {
        failure = std::current_exception();
    }
    // The log facade is fetched through the function only now, at the moment of failure; the stack
    // trace comes from the caught exception.
    logRepository_().logException(logMessageFor(failure), failure, core::stackTraceOf(failure));
    co_return false;
}

} // namespace orvane::image_processing
