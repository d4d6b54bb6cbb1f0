#include "features/api_server/application/upload/upload_form.h"

#include "core/http/multipart_reader.h"
#include "features/api_server/application/upload/refused_upload.h"
#include "features/api_server/application/upload/streamed_upload.h"

namespace orvane::api {

UploadForm UploadForm::read(const http::HttpRequest& request) {
    if (const auto* refused = dynamic_cast<const RefusedUpload*>(request.bodySink.get())) {
        refused->rethrow();
    }
    auto* streamed = dynamic_cast<StreamedUpload*>(request.bodySink.get());
    if (streamed == nullptr) {
        // The server offers a sink only to a body that has bytes: an empty body holds no part, so no
        // file (a 400 for the handler, as for a form without a file part).
        return UploadForm{};
    }
    UploadForm form;
    form.staged = streamed->takeStaged();
    form.hasFile = form.staged.has_value();
    form.contentType = streamed->contentType();
    form.fileName = streamed->fileName();
    return form;
}

} // namespace orvane::api
