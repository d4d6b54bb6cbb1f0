/*
 * Builds a file answer in a fixed order. First a conditional check (If-None-Match, otherwise
 * If-Modified-Since) may end it as 304 carrying validators only. Otherwise a Range, read only when
 * ranges are enabled and any If-Range still matches, may give 416 or 206, else a full 200. The
 * body is either the file's in-memory content or its descriptor with an offset and length.
 * `entityTag` and `modifiedSeconds` derive the validators from the same FileIdentity, so both
 * change together when the file does.
 */
#include "features/api_server/application/http/file_answer.h"

#include "core/http/byte_range.h"
#include "core/http/http_date.h"
#include "features/api_server/domain/entities/entities.h"

#include <charconv>

namespace orvane::api {

namespace {

// Floors toward minus infinity: -1 ns gives -((1 + 999999999) / 1e9) = -1, where plain division
// would give 0. 1.5e9 ns gives 1.
std::int64_t modifiedSeconds(const core::FileIdentity& identity) {
    const auto ns = identity.modifiedNanoseconds;
    // Floor, also for dates before 1970.
    return ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// The entity tags of an If-None-Match or If-Range value, without their "W/"; nothing when malformed.
// "*" is given as the single element "*".
std::optional<std::vector<std::string_view>> entityTags(std::string_view text) {
    std::vector<std::string_view> tags;
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
    };
    skipSpace();
    // "*" must stand alone: "*, \"a\"" is malformed.
    if (text.substr(i, 1) == "*") {
        ++i;
        skipSpace();
        if (i != text.size()) {
            return std::nullopt;
        }
        return std::vector<std::string_view>{"*"};
    }
    for (;;) {
        skipSpace();
        // ", \"a\"" and "\"a\",,\"b\"" both parse; the empty elements are skipped.
        if (i < text.size() && text[i] == ',') { // empty list elements are allowed
            ++i;
            continue;
        }
        if (i == text.size()) {
            break;
        }
        // Dropping the "W/" lets weak and strong forms of the same tag compare equal.
        if (text.substr(i, 2) == "W/") {
            i += 2;
        }
        if (i >= text.size() || text[i] != '"') {
            return std::nullopt;
        }
        auto close = text.find('"', i + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // Tag characters must be visible ASCII: space, control characters and DEL make the whole
        // value malformed. A '"' cannot occur, because `find` stopped at the first one.
        for (std::size_t k = i + 1; k < close; ++k) {
            auto c = static_cast<unsigned char>(text[k]);
            if (c < 0x21 || c == 0x7F) {
                return std::nullopt;
            }
        }
        // The kept view includes both quotes, matching the quoted form `entityTag` produces.
        tags.push_back(text.substr(i, close - i + 1));
        i = close + 1;
        skipSpace();
        // After a tag only a comma or the end may follow, so "\"a\" \"b\"" is malformed.
        if (i < text.size() && text[i] != ',') {
            return std::nullopt;
        }
    }
    // A value of only commas and spaces has no tag and counts as malformed.
    if (tags.empty()) {
        return std::nullopt;
    }
    return tags;
}

// If-Range: the file is still the one the client has part of (strong comparison for a tag, the exact
// Last-Modified for a date).
bool rangeStillApplies(std::optional<std::string_view> ifRange, std::string_view tag,
                       std::int64_t lastModified) {
    if (!ifRange) {
        return true;
    }
    // A weak validator never satisfies If-Range, so the Range is ignored and the whole file is
    // sent.
    if (ifRange->starts_with("W/")) {
        return false;
    }
    if (ifRange->starts_with("\"")) {
        return *ifRange == tag;
    }
    // A date must equal Last-Modified to the second. An unparseable value also drops the range.
    auto date = http::parseHttpDate(*ifRange);
    return date && *date == lastModified;
}

bool notModified(const http::HttpRequest& request, std::string_view tag, std::int64_t lastModified) {
    // When If-None-Match parses, it alone decides, and If-Modified-Since is not consulted.
    if (auto noneMatch = request.headers.get("if-none-match")) {
        auto names = FileAnswer::noneMatchNames(*noneMatch, tag);
        if (names) {
            return *names;
        }
        // A value that is not a list of tags is ignored, as if it had not been sent.
    }
    if (auto since = request.headers.get("if-modified-since")) {
        auto date = http::parseHttpDate(*since);
        // An unparseable date gives no 304. A file modified at or before the client's date does.
        return date && lastModified <= *date;
    }
    return false;
}

} // namespace

std::string FileAnswer::entityTag(const core::FileIdentity& identity) {
    // Hexadecimal of the three numbers as unsigned (a date before 1970 shows its two's complement).
    std::string tag;
    // Two quotes, two dashes and up to 16 hex digits for each of the three numbers.
    tag.reserve(2 + 3 * 16 + 2);
    auto hex = [&tag](std::uint64_t value) {
        char digits[16];
        // `to_chars` with base 16 writes lowercase digits without leading zeros, and `ptr` marks
        // where they end. For example, inode 255, size 4096 and mtime 1e9 ns give
        // "\"ff-1000-3b9aca00\"".
        tag.append(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
    };
    tag += '"';
    hex(identity.inode);
    tag += '-';
    hex(static_cast<std::uint64_t>(identity.size));
    tag += '-';
    hex(static_cast<std::uint64_t>(identity.modifiedNanoseconds));
    tag += '"';
    return tag;
}

std::optional<bool> FileAnswer::noneMatchNames(std::string_view ifNoneMatch, std::string_view tag) {
    auto tags = entityTags(ifNoneMatch);
    if (!tags) {
        return std::nullopt;
    }
    if (tags->size() == 1 && tags->front() == "*") {
        return true;
    }
    // Strips a "W/" from `tag`, so a weak tag passed in still matches its bare form in the list.
    auto bare = tag.starts_with("W/") ? tag.substr(2) : tag;
    for (auto candidate : *tags) {
        if (candidate == bare) {
            return true;
        }
    }
    return false;
}

http::HttpResponse FileAnswer::make(const http::HttpRequest& request, const core::FileHandle& file,
                                    const FileAnswerOptions& options) {
    const auto tag = entityTag(file.identity);
    const auto lastModified = modifiedSeconds(file.identity);
    const auto size = file.size();

    http::HttpResponse response;
    response.headers.reserve(7);
    auto addValidators = [&] {
        response.headers.add("ETag", tag);
        response.headers.add("Last-Modified", http::formatHttpDate(lastModified));
        response.headers.add("Cache-Control", "private, no-cache");
    };
    // The 304 carries only ETag, Last-Modified and Cache-Control, with no Content-Type or body.
    if (notModified(request, tag, lastModified)) {
        response.status = 304;
        addValidators();
        return response;
    }

    http::ByteRange range;
    // When ranges are off or If-Range no longer matches, the Range header is not read at all.
    if (options.byteRanges && rangeStillApplies(request.headers.get("if-range"), tag, lastModified)) {
        range = http::ByteRange::of(request.headers.get("range"), size);
    }
    if (range.kind == http::ByteRange::Kind::unsatisfiable) {
        response =
            http::HttpResponse::json(416, errorBody(ApiErrorCode::invalidRequest, "Range not satisfiable"));
        response.headers.add("Content-Range", "bytes */" + std::to_string(size));
        response.headers.add("Accept-Ranges", "bytes");
        return response;
    }

    response.headers.add("Content-Type", options.contentType);
    if (options.byteRanges) {
        response.headers.add("Accept-Ranges", "bytes");
    }
    addValidators();
    std::uint64_t first = 0;
    std::uint64_t length = size;
    // With size 1000, first 0 and length 500, the header reads "bytes 0-499/1000".
    if (range.kind == http::ByteRange::Kind::partial) {
        response.status = 206;
        first = range.first;
        length = range.length;
        response.headers.add("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                  std::to_string(first + length - 1) + "/" +
                                                  std::to_string(size));
    }
    // In-memory content covering exactly the answered span is handed over whole as the shared
    // body; any other span is copied with `substr`.
    if (file.content) {
        if (first == 0 && length == file.content->size()) {
            response.sharedBody = file.content;
        } else {
            response.body = file.content->substr(first, length);
        }
    } else {
        // Without in-memory content the server sends from the descriptor, starting at `first` for
        // `length` bytes.
        response.file = http::HttpFileBody{file.fd, first, length};
    }
    return response;
}

} // namespace orvane::api
