#pragma once
// The upload policy: which MIME types an upload may carry and which extension a name without one gets.
#include <string>
#include <string_view>
#include <vector>

namespace orvane::api {

class SupportedMediaExtensions {
public:
    // Exactly {"image/jpeg"}.
    static const std::vector<std::string>& supportedMimeTypes();
    // True when the lower-cased MIME type is in the list. No trimming; a type with parameters
    // ("image/jpeg; q=1") is not supported.
    static bool isMimeTypeSupported(std::string_view mimeType);
    // The storage layout's extension of stored photographs, whatever the MIME type: JPEG is the only
    // format stored.
    static std::string getExtensionFromMimeType(std::string_view mimeType);
};

} // namespace orvane::api
