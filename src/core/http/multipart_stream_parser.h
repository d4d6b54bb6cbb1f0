#pragma once
// Reads a multipart body (RFC 2046) as it arrives, in pieces of any size, and tells a listener of each
// part: its header lines, its bytes in order, its end. It follows MultipartReader's rules and fails
// with the same messages at the same faults, so that a body gives the same parts, or the same error,
// whether it is read whole or streamed. Memory stays bounded: the bytes of a part are passed on as
// they come, and only a part's header block (at most `headerLimit`) and a boundary's length are kept.
#include "core/http/multipart_reader.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::http {

class MultipartStreamParser {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // A part begins; `headers` has its header block and an empty body, valid during the call.
        virtual void partBegins(const MultipartPart& headers) = 0;
        // The next bytes of the current part.
        virtual void partBytes(std::string_view bytes) = 0;
        virtual void partEnds() = 0;
    };

    static constexpr std::size_t kDefaultHeaderLimit = 64 * 1024;

    // The listener must outlive the parser.
    MultipartStreamParser(std::string_view boundary, Listener& listener,
                          std::size_t headerLimit = kDefaultHeaderLimit);
    MultipartStreamParser(const MultipartStreamParser&) = delete;
    MultipartStreamParser& operator=(const MultipartStreamParser&) = delete;

    // The next bytes of the body. Throws MultipartFormatError; after a failure, nothing more is read.
    void feed(std::string_view bytes);
    // The body has ended. Throws MultipartFormatError when it ended before the closing delimiter.
    void finish();
    // Whether the closing delimiter has been read (what follows it is ignored).
    bool done() const { return state_ == State::done; }

private:
    enum class State { start, afterDelimiter, partStart, headers, body, done, failed };

    // Moves through the pending bytes as far as they allow; at the end of the body they are all there is.
    void _advance(bool atEnd);
    bool _readStart(bool atEnd);
    bool _readDelimiterEnd(bool atEnd);
    bool _readPartStart(bool atEnd);
    bool _readHeaders(bool atEnd);
    bool _readBody(bool atEnd);
    std::size_t _findDelimiter(std::size_t from) const;
    [[noreturn]] void _fail(const char* message);

    Listener& listener_;
    std::size_t headerLimit_;
    // CRLF, "--" and the boundary; the searcher keeps pointers into it, so the parser neither copies
    // nor moves.
    std::string delimiter_;
    std::boyer_moore_searcher<const char*> searcher_;
    // Bytes received and not yet passed on; `position_` is where reading stands in them.
    std::string pending_;
    std::size_t position_ = 0;
    // In the header block: where the next line starts, counted from `position_`.
    std::size_t headerCursor_ = 0;
    bool firstHeaderLine_ = true;
    // Whether the body's first bytes have been compared with "--boundary" (a body may open with it).
    bool openingChecked_ = false;
    // After a delimiter: blanks have been read, so "--" no longer closes the body.
    bool blanksAfterDelimiter_ = false;
    State state_ = State::start;
};

} // namespace orvane::http
