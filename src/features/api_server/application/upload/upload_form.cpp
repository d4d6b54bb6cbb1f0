#include "features/api_server/application/upload/upload_form.h"

#include "core/http/multipart_reader.h"
#include "features/api_server/application/upload/refused_upload.h"
#include "features/api_server/application/upload/streamed_upload.h"

namespace orvane::api {

UploadForm UploadForm::read(const http::HttpRequest& request, std::string_view boundary) {
    if (const auto* refused = dynamic_cast<const RefusedUpload*>(request.bodySink.get())) {
        refused->rethrow();
    }
    UploadForm form;
    if (auto* streamed = dynamic_cast<StreamedUpload*>(request.bodySink.get())) {
        form.staged = streamed->takeStaged();
        form.hasFile = form.staged.has_value();
        form.contentType = streamed->contentType();
        form.fileName = streamed->fileName();
        return form;
    }
    auto upload = http::MultipartUpload::read(request.body, boundary);
    form.hasFile = upload.fileBytes.has_value();
    form.contentType = std::move(upload.contentType);
    form.fileName = std::move(upload.fileName);
    form.bytes = upload.fileBytes;
    return form;
}

} // namespace orvane::api
