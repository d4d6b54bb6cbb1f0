#pragma once
// What an upload endpoint takes from its request's multipart form as StreamedUpload staged it while it
// arrived (see MultipartUpload: the last file part's bytes, content type and file name).
#include "core/http/http_request.h"
#include "features/api_server/domain/entities/staged_media.h"

#include <optional>
#include <string>

namespace orvane::api {

struct UploadForm {
    bool hasFile = false;
    std::optional<std::string> contentType;
    std::optional<std::string> fileName;
    // With a file, the staged file, which is removed with this form unless it is stored.
    std::optional<StagedMedia> staged;

    // Throws MultipartFormatError for a broken form (an empty body, which streams nowhere, included)
    // and what failed while it was written (std::system_error); a staged file is removed then. For a
    // refused upload (see RefusedUpload), throws why it was refused.
    static UploadForm read(const http::HttpRequest& request);
};

} // namespace orvane::api
