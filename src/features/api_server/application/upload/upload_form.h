#pragma once
// What an upload endpoint takes from its request's multipart form (see MultipartUpload: the last file
// part's bytes, content type and file name), whether the body was held in memory or streamed to a
// staged file as it arrived.
#include "core/http/http_request.h"
#include "features/api_server/domain/entities/staged_media.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::api {

struct UploadForm {
    bool hasFile = false;
    std::optional<std::string> contentType;
    std::optional<std::string> fileName;
    // With a file, exactly one is set: the bytes (a view into the request body) or the staged file,
    // which is removed with this form unless it is stored.
    std::optional<std::string_view> bytes;
    std::optional<StagedMedia> staged;

    // Throws MultipartFormatError for a broken form, and for a streamed one also what failed while it
    // was written (std::system_error); a staged file is removed then. For a refused upload (see
    // RefusedUpload), throws why it was refused.
    static UploadForm read(const http::HttpRequest& request, std::string_view boundary);
};

} // namespace orvane::api
