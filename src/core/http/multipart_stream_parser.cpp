/*
 * Reads a multipart body that arrives in pieces of any size: `feed` appends each piece to
 * `pending_`, and `_advance` drives a state machine (start, afterDelimiter, partStart, headers,
 * body, then afterDelimiter again, until done). Each `_read…` step returns true when it changed
 * state, so the loop goes on, and false when it needs more bytes. `finish` runs the same steps
 * with `atEnd` set, which turns every "wait for more" case into a failure. `_fail` marks the
 * parser failed before throwing, so later calls do nothing. Bytes already read are erased from
 * `pending_` after each feed.
 */
#include "core/http/multipart_stream_parser.h"

#include "core/http/multipart_syntax.h"

namespace orvane::http {

namespace {

using multipart_syntax::isBlank;
using multipart_syntax::isContinuationLine;
using multipart_syntax::isFieldLine;
using multipart_syntax::kCrlf;

} // namespace

MultipartStreamParser::MultipartStreamParser(std::string_view boundary, Listener& listener,
                                             std::size_t headerLimit)
    : listener_(listener), headerLimit_(headerLimit),
      delimiter_(std::string(kCrlf) + "--" + std::string(boundary)),
      searcher_(delimiter_.data(), delimiter_.data() + delimiter_.size()) {}

void MultipartStreamParser::feed(std::string_view bytes) {
    if (state_ == State::done || state_ == State::failed) {
        return;
    }
    pending_.append(bytes);
    // `partBytes` views point into `pending_`, so they are passed on here, before the erase below
    // invalidates them.
    _advance(false);
    // What has been read is dropped; what is left is at most a header block or a boundary's length.
    pending_.erase(0, position_);
    position_ = 0;
}

void MultipartStreamParser::finish() {
    if (state_ == State::done || state_ == State::failed) {
        return;
    }
    _advance(true);
}

void MultipartStreamParser::_fail(const char* message) {
    state_ = State::failed;
    throw MultipartFormatError(message);
}

std::size_t MultipartStreamParser::_findDelimiter(std::size_t from) const {
    const char* first = pending_.data() + from;
    const char* last = pending_.data() + pending_.size();
    auto found = searcher_(first, last).first;
    return found == last ? std::string::npos : static_cast<std::size_t>(found - pending_.data());
}

void MultipartStreamParser::_advance(bool atEnd) {
    for (;;) {
        bool moved = false;
        switch (state_) {
        case State::start:
            moved = _readStart(atEnd);
            break;
        case State::afterDelimiter:
            moved = _readDelimiterEnd(atEnd);
            break;
        case State::partStart:
            moved = _readPartStart(atEnd);
            break;
        case State::headers:
            moved = _readHeaders(atEnd);
            break;
        case State::body:
            moved = _readBody(atEnd);
            break;
        case State::done:
            // The epilogue is all marked as read, so `feed` erases it and it is never kept.
            position_ = pending_.size(); // the epilogue
            return;
        case State::failed:
            return;
        }
        if (!moved) {
            return;
        }
    }
}

bool MultipartStreamParser::_readStart(bool atEnd) {
    std::string_view rest = std::string_view(pending_).substr(position_);
    // With boundary "b", the delimiter is "\r\n--b" (5 bytes) and this view is "--b".
    const std::string_view dashBoundary = std::string_view(delimiter_).substr(kCrlf.size());
    if (!openingChecked_) {
        // The first delimiter may open the body without the CRLF in front of it.
        if (rest.size() < dashBoundary.size() && !atEnd) {
            return false;
        }
        openingChecked_ = true;
        if (rest.starts_with(dashBoundary)) {
            position_ += dashBoundary.size();
            state_ = State::afterDelimiter;
            return true;
        }
    }
    auto at = _findDelimiter(position_);
    if (at != std::string::npos) {
        position_ = at + delimiter_.size();
        state_ = State::afterDelimiter;
        return true;
    }
    if (atEnd) {
        _fail("Multipart boundary not found");
    }
    // The preamble is dropped, all but what may be the start of a delimiter.
    if (rest.size() >= delimiter_.size()) {
        // The search above failed, so at most the last 4 bytes of a 5-byte delimiter can start
        // one. From 10 bytes of preamble, position_ becomes 6 and 4 bytes are kept.
        position_ = pending_.size() - (delimiter_.size() - 1);
    }
    return false;
}

bool MultipartStreamParser::_readDelimiterEnd(bool atEnd) {
    std::string_view rest = std::string_view(pending_).substr(position_);
    if (!blanksAfterDelimiter_) {
        if (rest.starts_with("--")) {
            state_ = State::done; // the closing delimiter: what follows is the epilogue
            return true;
        }
        // An empty rest or a single "-" may still grow into "--", so the step waits rather than
        // treat it as blanks.
        if (!atEnd && (rest.empty() || rest == "-")) {
            return false;
        }
    }
    std::size_t blanks = 0;
    while (blanks < rest.size() && isBlank(rest[blanks])) {
        ++blanks;
    }
    // The flag keeps the consumed blanks counted across feeds, so a later "--" is not taken as the
    // closing delimiter.
    if (blanks > 0) {
        blanksAfterDelimiter_ = true;
        position_ += blanks;
        rest.remove_prefix(blanks);
    }
    if (rest.starts_with(kCrlf)) {
        position_ += kCrlf.size();
        blanksAfterDelimiter_ = false;
        state_ = State::partStart;
        return true;
    }
    // A lone "\r" may be the start of the CRLF.
    if (!atEnd && (rest.empty() || rest == "\r")) {
        return false;
    }
    _fail(rest.empty() ? "Multipart body ends after a boundary"
                       : "Multipart boundary not followed by a line end");
}

bool MultipartStreamParser::_readPartStart(bool atEnd) {
    std::string_view rest = std::string_view(pending_).substr(position_);
    const std::string_view delimiter = delimiter_;
    // Rest is a strict prefix of the delimiter. Only more bytes can tell whether this is an empty
    // part or the start of headers.
    if (!atEnd && rest.size() < delimiter.size() && delimiter.starts_with(rest)) {
        return false; // may yet be a delimiter right away
    }
    if (rest.starts_with(delimiter)) {
        // No header lines and no body: the delimiter follows the previous one at once.
        listener_.partBegins(MultipartPart{rest.substr(0, 0), rest.substr(0, 0)});
        listener_.partEnds();
        position_ += delimiter.size();
        state_ = State::afterDelimiter;
        return true;
    }
    // Header lines are counted from `position_`, which stays at the start of the block until the
    // blank line. The erase in `feed` therefore keeps `headerCursor_` valid.
    headerCursor_ = 0;
    firstHeaderLine_ = true;
    state_ = State::headers;
    return true;
}

bool MultipartStreamParser::_readHeaders(bool atEnd) {
    const std::string_view part = std::string_view(pending_).substr(position_);
    for (;;) {
        const auto lineFeed = part.find('\n', headerCursor_);
        if (lineFeed == std::string_view::npos) {
            if (atEnd) {
                _fail("Multipart part headers are not terminated");
            }
            // There is no complete line yet, so the limit is checked on the whole block held so
            // far. Without this check, one endless line could grow `pending_` without bound.
            if (part.size() > headerLimit_) {
                _fail("Multipart part headers are too large");
            }
            return false;
        }
        // A line feed at the very start of a line, or one not preceded by CR, is a bare LF.
        if (lineFeed == headerCursor_ || part[lineFeed - 1] != '\r') {
            _fail("Multipart part header line without CRLF");
        }
        // The line without its CRLF. An empty line is the blank line that ends the block.
        const auto line = part.substr(headerCursor_, lineFeed - 1 - headerCursor_);
        const auto lineStart = headerCursor_;
        headerCursor_ = lineFeed + 1;
        if (line.empty()) {
            // The header block runs up to `lineStart`, so it includes every field line with its
            // CRLF and leaves out the blank line.
            listener_.partBegins(MultipartPart{part.substr(0, lineStart), part.substr(0, 0)});
            position_ += headerCursor_;
            state_ = State::body;
            return true;
        }
        // A continuation line is valid only after a field line. A CR inside the line is rejected
        // even when the shape is valid.
        const bool valid = isContinuationLine(line) ? !firstHeaderLine_ : isFieldLine(line);
        if (!valid || line.find('\r') != std::string_view::npos) {
            _fail("Invalid multipart part header line");
        }
        firstHeaderLine_ = false;
        if (headerCursor_ > headerLimit_) {
            _fail("Multipart part headers are too large");
        }
    }
}

bool MultipartStreamParser::_readBody(bool atEnd) {
    const auto at = _findDelimiter(position_);
    if (at != std::string::npos) {
        // An empty part body produces no `partBytes` call, only `partEnds`.
        if (at > position_) {
            listener_.partBytes(std::string_view(pending_).substr(position_, at - position_));
        }
        listener_.partEnds();
        position_ = at + delimiter_.size();
        state_ = State::afterDelimiter;
        return true;
    }
    if (atEnd) {
        _fail("Multipart boundary not closed");
    }
    // Everything but the last bytes, which may be the start of a delimiter, is the part's.
    const std::size_t keep = delimiter_.size() - 1;
    if (pending_.size() - position_ > keep) {
        const std::size_t end = pending_.size() - keep;
        listener_.partBytes(std::string_view(pending_).substr(position_, end - position_));
        position_ = end;
    }
    return false;
}

} // namespace orvane::http
