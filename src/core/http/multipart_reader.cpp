/*
 * Parses multipart bodies one part at a time. MultipartReader finds each delimiter,
 * "CRLF--boundary", with a searcher built once from that string. It checks each part's header
 * lines and hands back each part's header block and body as slices of the body it was given, in
 * order, through repeated next() calls. boundaryOf gets the boundary from a Content-Type through
 * MediaTypeScanner, which throws MultipartFormatError on a malformed media type.
 * MultipartPart::header looks up one field in a header block, and fileNameIn picks the filename
 * value out of a Content-Disposition.
 */
#include "core/http/multipart_reader.h"

#include "core/http/multipart_syntax.h"
#include "core/text/ascii.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvane::http {

namespace {

using multipart_syntax::isBlank;
using multipart_syntax::isContinuationLine;
using multipart_syntax::isFieldLine;
using multipart_syntax::isTokenChar;
using multipart_syntax::kCrlf;

// Position of the first `c` at or after `from`, or npos (memchr: lines are scanned byte by byte).
std::size_t findByte(std::string_view text, char c, std::size_t from) {
    // A start at or past the end answers npos, so callers may pass the position just after a
    // text's last byte without checking it first.
    if (from >= text.size()) {
        return std::string_view::npos;
    }
    const void* found = std::memchr(text.data() + from, c, text.size() - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                 : std::string_view::npos;
}

using core::equalsIgnoreCase;

// Reads a media type: type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] ) OWS.
class MediaTypeScanner {
public:
    explicit MediaTypeScanner(std::string_view text) : text_(text) {}

    // The whole text is scanned even when the type is not multipart, so a malformed media type
    // throws either way. The boundary is answered only for type "multipart", in any case, and is
    // nullopt when that parameter is absent. For example, "multipart/form-data; boundary=abc"
    // gives "abc", while "text/plain; boundary=abc" gives nullopt.
    std::optional<std::string> boundaryIfMultipart() {
        skipBlanks();
        auto type = token("type");
        expect('/');
        token("subtype");
        std::optional<std::string> boundary;
        for (;;) {
            skipBlanks();
            if (atEnd()) {
                break;
            }
            expect(';');
            skipBlanks();
            // This lets "a/b;;c=d" and a trailing "a/b;" through: the loop then expects the next
            // ';' or stops at the end.
            if (atEnd() || peek() == ';') {
                continue; // an empty parameter
            }
            auto name = token("parameter name");
            // No blanks are allowed around '=', so "boundary = x" fails here.
            expect('=');
            auto value = (!atEnd() && peek() == '"') ? quotedString() : std::string(token("parameter value"));
            if (equalsIgnoreCase(name, "boundary")) {
                boundary = std::move(value); // a later one replaces an earlier one
            }
        }
        if (!equalsIgnoreCase(type, "multipart")) {
            return std::nullopt;
        }
        return boundary;
    }

private:
    bool atEnd() const { return position_ >= text_.size(); }
    char peek() const { return text_[position_]; }

    void skipBlanks() {
        while (!atEnd() && isBlank(peek())) {
            ++position_;
        }
    }

    // The position reported is that of the byte where the scan stopped.
    [[noreturn]] void fail(const std::string& what) const {
        throw MultipartFormatError("Invalid media type: expected " + what + " at position " +
                                   std::to_string(position_));
    }

    void expect(char c) {
        if (atEnd() || peek() != c) {
            fail(std::string("'") + c + "'");
        }
        ++position_;
    }

    std::string_view token(const char* what) {
        auto start = position_;
        while (!atEnd() && isTokenChar(peek())) {
            ++position_;
        }
        if (position_ == start) {
            fail(what);
        }
        return text_.substr(start, position_ - start);
    }

    // Precondition: peek() is the opening quote. A backslash takes the next byte literally, but
    // that byte must still pass the control-character check.
    std::string quotedString() {
        ++position_; // the opening quote
        std::string value;
        while (!atEnd()) {
            auto c = static_cast<unsigned char>(peek());
            ++position_;
            if (c == '"') {
                return value;
            }
            if (c == '\\') {
                if (atEnd()) {
                    break;
                }
                c = static_cast<unsigned char>(peek());
                ++position_;
            }
            // qdtext and quoted-pair: HTAB, SP, visible ASCII and obs-text; no other control.
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                // Stepping back makes the error position point at the rejected byte rather than
                // past it.
                --position_;
                fail("a quoted-string character");
            }
            value.push_back(static_cast<char>(c));
        }
        // Reached when the text ends before the closing quote, including when a backslash is the
        // very last byte.
        fail("a closing quote");
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

MultipartFormatError::MultipartFormatError(std::string message) : core::GeneralError(std::move(message)) {}

// Only the first line whose name matches, followed directly by ':', gives the value, trimmed.
// Continuation lines after it are appended with one space each, and the first other line ends the
// search. For example, "X: a\r\n b" gives "a b" for "x". Later repeats of the field are ignored.
std::optional<std::string> MultipartPart::header(std::string_view name) const {
    std::optional<std::string> value;
    std::string_view rest = headerBlock;
    while (!rest.empty()) {
        auto lineFeed = findByte(rest, '\n', 0);
        auto line = rest.substr(0, lineFeed);
        // A last line without a line feed is taken whole and ends the loop.
        rest.remove_prefix(lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (value) {
            if (!isContinuationLine(line)) {
                break;
            }
            if (auto more = core::trimmed(line); !more.empty()) {
                value->append(" ").append(more);
            }
        } else if (!isContinuationLine(line) && line.size() > name.size() && line[name.size()] == ':' &&
                   equalsIgnoreCase(line.substr(0, name.size()), name)) {
            // A header name holds no colon, so this is the line's whole name.
            value = std::string(core::trimmed(line.substr(name.size() + 1)));
        }
    }
    return value;
}

// No Content-Type answers nullopt; a malformed one throws rather than answering nullopt.
std::optional<std::string> MultipartReader::boundaryOf(std::optional<std::string_view> contentType) {
    if (!contentType) {
        return std::nullopt;
    }
    return MediaTypeScanner(*contentType).boundaryIfMultipart();
}

MultipartReader::MultipartReader(std::string_view body, std::string_view boundary)
    : body_(body), delimiter_(std::string(kCrlf) + "--" + std::string(boundary)),
      searcher_(delimiter_.data(), delimiter_.data() + delimiter_.size()) {}

// from equal to the size searches an empty range and answers npos, as does any failed search.
std::size_t MultipartReader::_findDelimiter(std::size_t from) const {
    if (from > body_.size()) {
        return std::string_view::npos;
    }
    const char* first = body_.data() + from;
    const char* last = body_.data() + body_.size();
    auto found = searcher_(first, last).first;
    return found == last ? std::string_view::npos : static_cast<std::size_t>(found - body_.data());
}

// Called with position_ just past a delimiter. A following "--" closes the body: position_ jumps
// to the end, skipping the epilogue, and true is answered. Otherwise blanks and then CRLF must
// follow, as in "--abc  \r\n", and position_ lands on the first header line.
bool MultipartReader::_readDelimiterEnd() {
    auto rest = body_.substr(position_);
    if (rest.starts_with("--")) {
        position_ = body_.size(); // the closing delimiter: what follows is the epilogue
        return true;
    }
    std::size_t blanks = 0;
    while (blanks < rest.size() && isBlank(rest[blanks])) {
        ++blanks;
    }
    if (!rest.substr(blanks).starts_with(kCrlf)) {
        throw MultipartFormatError(rest.size() == blanks ? "Multipart body ends after a boundary"
                                                         : "Multipart boundary not followed by a line end");
    }
    position_ += blanks + kCrlf.size();
    return false;
}

// After the closing delimiter or any throw, every later call answers nullopt.
std::optional<MultipartPart> MultipartReader::next() {
    if (state_ == State::done) {
        return std::nullopt;
    }
    try {
        return _readPart();
    } catch (...) {
        state_ = State::done; // a broken body yields nothing more
        throw;
    }
}

// On the first call the preamble is skipped. Only the first delimiter may open the body directly
// as "--boundary", without the CRLF in front. A body whose first delimiter is the closing one
// yields no part at all.
std::optional<MultipartPart> MultipartReader::_readPart() {
    if (state_ == State::start) {
        // The first delimiter may open the body without the CRLF in front of it.
        std::string_view dashBoundary = std::string_view(delimiter_).substr(kCrlf.size());
        if (body_.starts_with(dashBoundary)) {
            position_ = dashBoundary.size();
        } else {
            auto at = _findDelimiter(0);
            if (at == std::string_view::npos) {
                throw MultipartFormatError("Multipart boundary not found");
            }
            position_ = at + delimiter_.size();
        }
        state_ = State::inParts;
        if (_readDelimiterEnd()) {
            state_ = State::done;
            return std::nullopt;
        }
    }

    MultipartPart part;
    const auto headersStart = position_;
    if (body_.substr(position_).starts_with(delimiter_)) {
        // No header lines and no body: the delimiter follows the previous one at once.
        part.headerBlock = body_.substr(position_, 0);
        part.body = part.headerBlock;
    } else {
        auto cursor = position_;
        bool firstLine = true;
        for (;;) {
            auto lineFeed = findByte(body_, '\n', cursor);
            if (lineFeed == std::string_view::npos) {
                throw MultipartFormatError("Multipart part headers are not terminated");
            }
            // lineFeed == cursor is a bare LF at the start of a line; otherwise the byte before
            // the LF must be CR.
            if (lineFeed == cursor || body_[lineFeed - 1] != '\r') {
                throw MultipartFormatError("Multipart part header line without CRLF");
            }
            auto line = body_.substr(cursor, lineFeed - 1 - cursor);
            cursor = lineFeed + 1;
            if (line.empty()) {
                // The block keeps the CRLF of its last field line but not the empty line. For
                // example, "A: 1\r\n\r\n" gives "A: 1\r\n", and a part with no fields gives an
                // empty block.
                part.headerBlock = body_.substr(headersStart, cursor - kCrlf.size() - headersStart);
                break;
            }
            // A continuation line cannot come first, and a CR inside a line is rejected, since
            // only CRLF may end one.
            bool valid = isContinuationLine(line) ? !firstLine : isFieldLine(line);
            if (!valid || findByte(line, '\r', 0) != std::string_view::npos) {
                throw MultipartFormatError("Invalid multipart part header line");
            }
            firstLine = false;
        }
        // The body stops before the next CRLF--boundary: that CRLF belongs to the delimiter, so it
        // is not part of the body.
        auto at = _findDelimiter(cursor);
        if (at == std::string_view::npos) {
            throw MultipartFormatError("Multipart boundary not closed");
        }
        part.body = body_.substr(cursor, at - cursor);
        position_ = at;
    }
    // Both branches leave position_ at the next delimiter, which is stepped over here.
    position_ += delimiter_.size();
    if (_readDelimiterEnd()) {
        state_ = State::done;
    }
    return part;
}

// Each "filename=" occurrence is tried in turn. What follows an optional opening quote, up to the
// next quote or semicolon, is answered if it is not empty, without unescaping. For example,
// `form-data; name="f"; filename="a.txt"` gives "a.txt", while an empty `filename=""` moves on to
// the next occurrence.
std::optional<std::string_view> MultipartUpload::fileNameIn(std::string_view contentDisposition) {
    constexpr std::string_view key = "filename=";
    for (auto at = contentDisposition.find(key); at != std::string_view::npos;
         at = contentDisposition.find(key, at + 1)) {
        auto start = at + key.size();
        // `"?` takes the quote when there is one; the group then needs at least one character that
        // is neither a quote nor a semicolon (giving the quote back cannot help: the group cannot
        // start with it).
        if (start < contentDisposition.size() && contentDisposition[start] == '"') {
            ++start;
        }
        auto end = start;
        while (end < contentDisposition.size() && contentDisposition[end] != '"' &&
               contentDisposition[end] != ';') {
            ++end;
        }
        if (end > start) {
            return contentDisposition.substr(start, end - start);
        }
    }
    return std::nullopt;
}

} // namespace orvane::http
