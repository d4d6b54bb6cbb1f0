#pragma once
// Reads a multipart body (RFC 2046) in place, one part at a time: every part is a pair of views into
// the request body (its header lines and its bytes), so a photograph is never copied while it is read.
// Pure code: no sockets, no Beast. Every step is linear in the body size and never reads past its end.
//
// Also holds how the upload endpoints find a file part's name (`MultipartUpload`).
#include "core/errors/errors.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::http {

// A Content-Type that is not a media type at all, or a multipart body that breaks its own framing
// (truncated, a boundary that never closes, part headers without the blank line after them...).
class MultipartFormatError : public core::GeneralError {
public:
    explicit MultipartFormatError(std::string message);
};

// One part of a multipart body. Both views point into the body given to the reader.
struct MultipartPart {
    // The header lines, each with its CRLF; the blank line that ends them is not included.
    std::string_view headerBlock;
    std::string_view body;

    // The value of the first header field with this name (letter case ignored), without the white
    // space around it; continuation lines are joined with one space. Nothing when absent.
    std::optional<std::string> header(std::string_view name) const;
};

class MultipartReader {
public:
    // The "boundary" parameter of `contentType` when it is a multipart media type (type "multipart",
    // any subtype, letter case ignored) with that parameter; quoted values are unquoted. Nothing for
    // an absent header, another type or no boundary. Throws MultipartFormatError when the value is
    // not a media type ("type/subtype" followed by "; name=value" parameters).
    static std::optional<std::string> boundaryOf(std::optional<std::string_view> contentType);

    // `body` must outlive the reader and every part it returns.
    MultipartReader(std::string_view body, std::string_view boundary);
    MultipartReader(const MultipartReader&) = delete;
    MultipartReader& operator=(const MultipartReader&) = delete;

    // The next part in order; nothing once the closing delimiter has been read (the text after it is
    // ignored, as is the text before the first delimiter). Throws MultipartFormatError.
    std::optional<MultipartPart> next();

private:
    enum class State { start, inParts, done };

    std::optional<MultipartPart> _readPart();
    // Position of the next "CRLF--boundary" at or after `from`, or npos.
    std::size_t _findDelimiter(std::size_t from) const;
    // Reads what follows a delimiter: "--" (the closing one, returns true) or optional blanks and CRLF.
    bool _readDelimiterEnd();

    std::string_view body_;
    // CRLF, "--" and the boundary; the searcher keeps pointers into it, so the reader neither copies
    // nor moves.
    std::string delimiter_;
    std::boyer_moore_searcher<const char*> searcher_;
    std::size_t position_ = 0;
    State state_ = State::start;
};

// What an upload takes from a multipart form (StreamedUpload applies it as the form arrives). A file
// part is a part whose "content-disposition" contains the text "filename="; the last one wins: its
// bytes, its "content-type" (or none, replacing an earlier value) and the file name found in its
// content-disposition (when none is found there, an earlier part's name stays).
struct MultipartUpload {
    // Group 1 of the first match of `filename="?([^";]+)"?` in a content-disposition value, taken
    // literally (no unquoting beyond that, no percent-decoding, no "filename*").
    static std::optional<std::string_view> fileNameIn(std::string_view contentDisposition);
};

} // namespace orvane::http
