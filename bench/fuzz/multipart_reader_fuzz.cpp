// Feeds arbitrary bytes to the multipart reader: the first line is the Content-Type value and the rest
// is the body; when the first byte is odd, the Content-Type is a fixed form-data one instead, so that
// most inputs reach the body reader. Every part must lie inside the body, and the file name rule must
// agree with the regular expression it stands for. Built and run by bench/fuzz/run.sh.
#include "core/http/multipart_reader.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

using orvane::http::MultipartFormatError;
using orvane::http::MultipartReader;
using orvane::http::MultipartUpload;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool inside(std::string_view part, std::string_view body) {
    return part.data() >= body.data() && part.data() + part.size() <= body.data() + body.size();
}

void checkFileName(const std::string& disposition) {
    // std::regex recurses per character: keep it to short values.
    if (disposition.size() > 256) {
        return;
    }
    static const std::regex expression(R"re(filename="?([^";]+)"?)re");
    std::smatch match;
    std::optional<std::string> expected;
    if (std::regex_search(disposition, match, expression)) {
        expected = match[1].str();
    }
    auto found = MultipartUpload::fileNameIn(disposition);
    check((found ? std::optional<std::string>(*found) : std::nullopt) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view contentType = "multipart/form-data; boundary=XyZ";
    std::string_view body = input;
    if (input.empty() || (input[0] & 1) == 0) {
        auto lineEnd = input.find('\n');
        contentType = input.substr(0, lineEnd);
        body = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
    } else {
        body.remove_prefix(1);
    }

    std::optional<std::string> boundary;
    try {
        boundary = MultipartReader::boundaryOf(contentType);
    } catch (const MultipartFormatError&) {
        return 0;
    }
    if (!boundary) {
        return 0;
    }

    try {
        MultipartReader reader(body, *boundary);
        while (auto part = reader.next()) {
            check(inside(part->headerBlock, body) && inside(part->body, body));
            check(part->headerBlock.data() + part->headerBlock.size() <= part->body.data());
            if (auto disposition = part->header("content-disposition")) {
                checkFileName(*disposition);
            }
            part->header("content-type");
        }
        check(!reader.next().has_value());
    } catch (const MultipartFormatError&) {
    }

    return 0;
}
