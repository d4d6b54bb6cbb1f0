#pragma once
// Answers a GET (or HEAD) with a file: validators from the file's identity (ETag, Last-Modified)
// with "Cache-Control: private, no-cache", so that a client revalidates and gets 304 while its copy is
// current; optionally one byte range (206/416). A client that sends no conditional or Range header
// gets the plain 200 with the whole file.
#include "core/fs/file_handle.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::api {

struct FileAnswerOptions {
    const char* contentType = "application/octet-stream";
    // Whether "Range" is honoured (and "Accept-Ranges: bytes" announced).
    bool byteRanges = false;
};

class FileAnswer {
public:
    static http::HttpResponse make(const http::HttpRequest& request, const core::FileHandle& file,
                                   const FileAnswerOptions& options);

    // The strong entity tag of a file: "<inode>-<size>-<mtime in ns>" in hexadecimal, quoted.
    static std::string entityTag(const core::FileIdentity& identity);
    // Whether an If-None-Match value names `tag` (weak comparison: "W/" is ignored on both sides;
    // "*" names any). Nothing when the value is not a list of entity tags.
    static std::optional<bool> noneMatchNames(std::string_view ifNoneMatch, std::string_view tag);
};

} // namespace orvane::api
