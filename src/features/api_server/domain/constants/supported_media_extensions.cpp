/*
 * Answers the upload policy from a fixed list holding only "image/jpeg", with a membership test
 * that ignores ASCII case and one stored extension, taken from the storage layout, whatever the
 * MIME type.
 */
#include "features/api_server/domain/constants/supported_media_extensions.h"

#include "core/storage/storage_layout.h"

#include <algorithm>

namespace orvane::api {

const std::vector<std::string>& SupportedMediaExtensions::supportedMimeTypes() {
    // A function-local static, built once on first call, so the returned reference stays valid for
    // the rest of the program.
    static const std::vector<std::string> types{"image/jpeg"};
    return types;
}

bool SupportedMediaExtensions::isMimeTypeSupported(std::string_view mimeType) {
    // ASCII lower-casing is enough: no other character lower-cases into the letters of a listed type.
    std::string lower(mimeType);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    const auto& types = supportedMimeTypes();
    return std::find(types.begin(), types.end(), lower) != types.end();
}

std::string SupportedMediaExtensions::getExtensionFromMimeType(std::string_view) {
    return std::string(core::storage::StorageLayout::storedPhotographExtension());
}

} // namespace orvane::api
