#include "core/http/multipart_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using orvane::http::MultipartFormatError;
using orvane::http::MultipartPart;
using orvane::http::MultipartReader;
using orvane::http::MultipartUpload;
using namespace std::string_literals;

constexpr const char* kFormData = "multipart/form-data; boundary=XyZ";

// One encapsulation: delimiter line, header lines, blank line, body, and the CRLF that belongs to the
// next delimiter.
std::string part(const std::string& headers, const std::string& body) {
    return "--XyZ\r\n" + headers + "\r\n" + body + "\r\n";
}
std::string fileHeaders(const std::string& name, const std::optional<std::string>& type = "image/jpeg") {
    auto headers = "Content-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n";
    if (type) {
        headers += "Content-Type: " + *type + "\r\n";
    }
    return headers;
}
const std::string kClose = "--XyZ--\r\n";

// ---------------------------------------------------------------------------------------------------
// Content-Type: is the request multipart, and with which boundary?

struct BoundaryCase {
    const char* label;
    std::optional<std::string> contentType;
    std::optional<std::string> boundary; // expected when `fails` is false
    bool fails = false;
};

class BoundaryOfTest : public testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryOfTest, ReadsTheBoundaryOfMultipartTypesOnly) {
    const auto& c = GetParam();
    if (c.fails) {
        EXPECT_THROW(MultipartReader::boundaryOf(c.contentType), MultipartFormatError);
    } else {
        EXPECT_EQ(MultipartReader::boundaryOf(c.contentType), c.boundary);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ContentTypes, BoundaryOfTest,
    testing::Values(
        BoundaryCase{"absent", std::nullopt, std::nullopt},
        BoundaryCase{"json", "application/json", std::nullopt},
        BoundaryCase{"json_with_charset", "application/json; charset=utf-8", std::nullopt},
        BoundaryCase{"text_with_boundary", "text/plain; boundary=abc", std::nullopt},
        BoundaryCase{"multipart_without_boundary", "multipart/form-data", std::nullopt},
        BoundaryCase{"multipart_other_parameter", "multipart/form-data; charset=utf-8", std::nullopt},
        BoundaryCase{"form_data", "multipart/form-data; boundary=abc", "abc"},
        BoundaryCase{"mixed_subtype", "multipart/mixed; boundary=abc", "abc"},
        BoundaryCase{"any_subtype", "multipart/x-anything; boundary=abc", "abc"},
        BoundaryCase{"letter_case", "Multipart/Form-Data; BOUNDARY=abc", "abc"},
        BoundaryCase{"value_case_kept", "multipart/form-data; boundary=AbC", "AbC"},
        BoundaryCase{"quoted", "multipart/form-data; boundary=\"a:b c/d?\"", "a:b c/d?"},
        BoundaryCase{"quoted_pair", "multipart/form-data; boundary=\"a\\\"b\\\\c\"", "a\"b\\c"},
        BoundaryCase{"quoted_empty", "multipart/form-data; boundary=\"\"", ""},
        BoundaryCase{"parameters_around", "multipart/form-data; charset=utf-8; boundary=abc; x=\"y\"", "abc"},
        BoundaryCase{"no_space_and_trailing_semicolon", "multipart/form-data;boundary=abc;", "abc"},
        BoundaryCase{"blanks_around", " \tmultipart/form-data \t; \tboundary=abc\t ", "abc"},
        BoundaryCase{"later_boundary_wins", "multipart/form-data; boundary=a; boundary=b", "b"},
        BoundaryCase{"webkit", "multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
                     "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
        BoundaryCase{"garbage", "garbage", std::nullopt, true}, BoundaryCase{"empty", "", std::nullopt, true},
        BoundaryCase{"no_subtype", "multipart/", std::nullopt, true},
        BoundaryCase{"no_type", "/form-data", std::nullopt, true},
        BoundaryCase{"parameter_without_value", "multipart/form-data; boundary", std::nullopt, true},
        BoundaryCase{"parameter_empty_value", "multipart/form-data; boundary=", std::nullopt, true},
        BoundaryCase{"no_semicolon", "multipart/form-data boundary=abc", std::nullopt, true},
        BoundaryCase{"unquoted_space", "multipart/form-data; boundary=a b", std::nullopt, true},
        BoundaryCase{"unterminated_quote", "multipart/form-data; boundary=\"abc", std::nullopt, true},
        BoundaryCase{"control_in_quotes",
                     "multipart/form-data; boundary=\"a\x01"
                     "b\"",
                     std::nullopt, true},
        BoundaryCase{"space_before_equals", "multipart/form-data; boundary =abc", std::nullopt, true},
        BoundaryCase{"garbage_non_multipart_is_still_an_error", "application/json garbage", std::nullopt,
                     true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------------
// The upload rule over whole bodies.

struct UploadCase {
    const char* label;
    std::string contentType;
    std::string body;
    // Expected when `fails` is false.
    std::optional<std::string> bytes;
    std::optional<std::string> type;
    std::optional<std::string> name;
    bool fails = false;
};

UploadCase ok(const char* label, std::string body, std::optional<std::string> bytes,
              std::optional<std::string> type, std::optional<std::string> name,
              std::string contentType = kFormData) {
    return {label,           std::move(contentType), std::move(body), std::move(bytes),
            std::move(type), std::move(name)};
}
UploadCase broken(const char* label, std::string body, std::string contentType = kFormData) {
    return {label, std::move(contentType), std::move(body), std::nullopt, std::nullopt, std::nullopt, true};
}

// Bytes a photograph may hold: dashes, line ends, NUL, the boundary without its leading CRLF, and a
// delimiter-like line with another boundary.
const std::string kBinary = "\0\xff\r\n--\r\n-\r\n--XyY\r\n\r\n--Xy\0--XyZ\r--XyZ\n--XyZ\r\n"s;

std::vector<UploadCase> uploadCases() {
    return {
        ok("single_file", part(fileHeaders("a.jpg"), "AAA") + kClose, "AAA", "image/jpeg", "a.jpg"),
        ok("second_file_part_wins",
           part(fileHeaders("a.jpg", "image/png"), "AAA") + part(fileHeaders("b.jpg"), "BBB") + kClose, "BBB",
           "image/jpeg", "b.jpg"),
        ok("fields_around_the_file",
           part("Content-Disposition: form-data; name=\"note\"\r\n", "hello") +
               part(fileHeaders("a.jpg"), "AAA") +
               part("Content-Disposition: form-data; name=\"after\"\r\n", "x") + kClose,
           "AAA", "image/jpeg", "a.jpg"),
        ok("file_without_content_type", part(fileHeaders("a.jpg", std::nullopt), "AAA") + kClose, "AAA",
           std::nullopt, "a.jpg"),
        ok("later_file_without_content_type_drops_the_earlier_type",
           part(fileHeaders("a.jpg"), "AAA") + part(fileHeaders("b.jpg", std::nullopt), "BBB") + kClose,
           "BBB", std::nullopt, "b.jpg"),
        ok("empty_quoted_file_name", part(fileHeaders(""), "AAA") + kClose, "AAA", "image/jpeg",
           std::nullopt),
        ok("empty_file_name_keeps_the_earlier_name",
           part(fileHeaders("a.jpg"), "AAA") + part(fileHeaders("", "image/x"), "BBB") + kClose, "BBB",
           "image/x", "a.jpg"),
        ok("unquoted_file_name",
           part(
               "Content-Disposition: form-data; filename=scan.jpg; name=file\r\nContent-Type: image/jpeg\r\n",
               "AAA") +
               kClose,
           "AAA", "image/jpeg", "scan.jpg"),
        ok("file_name_with_space", part(fileHeaders("IMG 7.jpg"), "AAA") + kClose, "AAA", "image/jpeg",
           "IMG 7.jpg"),
        ok("file_name_taken_literally", part(fileHeaders("%41 \\x.jpg"), "AAA") + kClose, "AAA", "image/jpeg",
           "%41 \\x.jpg"),
        // "filename*=" does not contain the text "filename=": such a part is no file part.
        ok("extended_file_name_only_is_no_file",
           part("Content-Disposition: form-data; name=\"file\"; filename*=UTF-8''x.jpg\r\n"
                "Content-Type: image/jpeg\r\n",
                "AAA") +
               kClose,
           std::nullopt, std::nullopt, std::nullopt),
        ok("extended_and_plain_file_name",
           part("Content-Disposition: form-data; filename*=UTF-8''x.jpg; filename=\"y.jpg\"\r\n"
                "Content-Type: image/jpeg\r\n",
                "AAA") +
               kClose,
           "AAA", "image/jpeg", "y.jpg"),
        ok("header_names_in_any_case",
           part("CONTENT-DISPOSITION: form-data; filename=\"a.jpg\"\r\ncontent-TYPE: image/jpeg\r\n", "AAA") +
               kClose,
           "AAA", "image/jpeg", "a.jpg"),
        // The text "filename=" is looked for with its letter case.
        ok("upper_case_filename_parameter_is_no_file",
           part("Content-Disposition: form-data; FILENAME=\"a.jpg\"\r\nContent-Type: image/jpeg\r\n", "AAA") +
               kClose,
           std::nullopt, std::nullopt, std::nullopt),
        ok("header_values_trimmed",
           part("Content-Disposition:form-data; filename=\"a.jpg\"  \r\nContent-Type: \t image/jpeg \t\r\n",
                "AAA") +
               kClose,
           "AAA", "image/jpeg", "a.jpg"),
        ok("folded_header_line",
           part("Content-Disposition: form-data;\r\n\tfilename=\"a.jpg\"\r\nContent-Type: image/jpeg\r\n",
                "AAA") +
               kClose,
           "AAA", "image/jpeg", "a.jpg"),
        ok("mixed_subtype", part(fileHeaders("a.jpg"), "AAA") + kClose, "AAA", "image/jpeg", "a.jpg",
           "multipart/mixed; boundary=XyZ"),
        ok("quoted_boundary", "--a:b c\r\n" + fileHeaders("a.jpg") + "\r\nAAA\r\n--a:b c--\r\n", "AAA",
           "image/jpeg", "a.jpg", "multipart/form-data; boundary=\"a:b c\""),
        ok("preamble_and_epilogue",
           "This is a preamble --XyZ\r\nstill preamble\r\n" + part(fileHeaders("a.jpg"), "AAA") +
               "--XyZ--\r\nEpilogue\r\n--XyZ\r\ngarbage that is never read",
           "AAA", "image/jpeg", "a.jpg"),
        ok("close_without_final_line_end", part(fileHeaders("a.jpg"), "AAA") + "--XyZ--", "AAA", "image/jpeg",
           "a.jpg"),
        ok("transport_padding_after_boundaries",
           "--XyZ \t\r\n" + fileHeaders("a.jpg") + "\r\nAAA\r\n--XyZ\t\r\n" + fileHeaders("b.jpg") +
               "\r\nBBB\r\n--XyZ-- trailing",
           "BBB", "image/jpeg", "b.jpg"),
        ok("binary_content", part(fileHeaders("a.jpg"), kBinary) + kClose, kBinary, "image/jpeg", "a.jpg"),
        ok("empty_file", part(fileHeaders("a.jpg"), "") + kClose, "", "image/jpeg", "a.jpg"),
        ok("part_with_empty_header_section", part("", "just text") + kClose, std::nullopt, std::nullopt,
           std::nullopt),
        ok("part_with_empty_header_section_then_file",
           part("", "just text") + part(fileHeaders("a.jpg"), "AAA") + kClose, "AAA", "image/jpeg", "a.jpg"),
        ok("empty_part_then_file", "--XyZ\r\n\r\n" + part(fileHeaders("a.jpg"), "AAA") + kClose, "AAA",
           "image/jpeg", "a.jpg"),
        ok("no_parts", kClose, std::nullopt, std::nullopt, std::nullopt),
        ok("form_without_file",
           part("Content-Disposition: form-data; name=\"a\"\r\n", "1") +
               part("Content-Disposition: form-data; name=\"b\"\r\n", "2") + kClose,
           std::nullopt, std::nullopt, std::nullopt),

        broken("empty_body", ""),
        broken("json_body", "{\"file\":\"AAA\"}"),
        broken("other_boundary", "--Other\r\n" + fileHeaders("a.jpg") + "\r\nAAA\r\n--Other--\r\n"),
        broken("truncated_in_file_bytes", "--XyZ\r\n" + fileHeaders("a.jpg") + "\r\nAA"),
        broken("truncated_in_headers", "--XyZ\r\nContent-Disposition: form-data; filen"),
        broken("truncated_after_opening_boundary", "--XyZ"),
        broken("truncated_after_a_delimiter", part(fileHeaders("a.jpg"), "AAA") + "--XyZ"),
        broken("boundary_never_closes", part(fileHeaders("a.jpg"), "AAA")),
        broken("last_part_never_closes",
               part(fileHeaders("a.jpg"), "AAA") + "--XyZ\r\n" + fileHeaders("b.jpg") + "\r\nBBB\r\n"),
        broken("headers_without_blank_line",
               "--XyZ\r\nContent-Disposition: form-data; filename=\"a.jpg\"\r\n--XyZ--\r\n"),
        broken("part_without_header_section", "--XyZ\r\nAAA\r\n--XyZ--\r\n"),
        broken("header_line_without_colon", part("Content-Disposition form-data\r\n", "AAA") + kClose),
        broken("header_name_with_space",
               part("Content Disposition: form-data; filename=\"a\"\r\n", "A") + kClose),
        broken("header_name_empty", part(": form-data; filename=\"a\"\r\n", "AAA") + kClose),
        broken("first_header_line_folded", part(" Content-Disposition: form-data\r\n", "AAA") + kClose),
        broken("lone_line_feed_in_header",
               part("Content-Disposition: form-data;\nfilename=\"a\"\r\n", "A") + kClose),
        broken("lone_carriage_return_in_header", part("Content-Type: image/jpeg\r\r\n", "AAA") + kClose),
        broken("line_feed_only_line_ends",
               "--XyZ\nContent-Disposition: form-data; filename=\"a.jpg\"\n\nAAA\n--XyZ--\n"),
        broken("boundary_followed_by_text", part(fileHeaders("a.jpg"), "AAA") + "--XyZabc\r\n" + kClose),
        broken("opening_boundary_followed_by_text",
               "--XyZabc\r\n" + fileHeaders("a.jpg") + "\r\nA\r\n" + kClose),
    };
}

class MultipartUploadTest : public testing::TestWithParam<UploadCase> {};

TEST_P(MultipartUploadTest, TakesTheLastFilePart) {
    const auto& c = GetParam();
    auto boundary = MultipartReader::boundaryOf(c.contentType);
    ASSERT_TRUE(boundary.has_value());
    if (c.fails) {
        EXPECT_THROW(MultipartUpload::read(c.body, *boundary), MultipartFormatError);
        return;
    }
    auto upload = MultipartUpload::read(c.body, *boundary);
    ASSERT_EQ(upload.fileBytes.has_value(), c.bytes.has_value());
    if (c.bytes) {
        EXPECT_EQ(std::string(*upload.fileBytes), *c.bytes);
        // The bytes are a view into the body, not a copy.
        EXPECT_GE(upload.fileBytes->data(), c.body.data());
        EXPECT_LE(upload.fileBytes->data() + upload.fileBytes->size(), c.body.data() + c.body.size());
    }
    EXPECT_EQ(upload.contentType, c.type);
    EXPECT_EQ(upload.fileName, c.name);
}

INSTANTIATE_TEST_SUITE_P(Bodies, MultipartUploadTest, testing::ValuesIn(uploadCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------------
// The reader itself.

TEST(MultipartReaderTest, ReturnsEveryPartInOrderAsViewsIntoTheBody) {
    const std::string body = "preamble\r\n" + part("A: 1\r\nB: 2\r\n", "first") + part("", "second") +
                             "--XyZ\r\n\r\n" + part("C: 3\r\n", "") + kClose + "epilogue";
    MultipartReader reader(body, "XyZ");
    std::vector<MultipartPart> parts;
    while (auto next = reader.next()) {
        parts.push_back(*next);
    }
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].headerBlock, "A: 1\r\nB: 2\r\n");
    EXPECT_EQ(parts[0].body, "first");
    EXPECT_EQ(parts[1].headerBlock, "");
    EXPECT_EQ(parts[1].body, "second");
    EXPECT_EQ(parts[2].headerBlock, "");
    EXPECT_EQ(parts[2].body, "");
    EXPECT_EQ(parts[3].headerBlock, "C: 3\r\n");
    EXPECT_EQ(parts[3].body, "");
    for (const auto& p : parts) {
        EXPECT_GE(p.body.data(), body.data());
        EXPECT_LE(p.body.data() + p.body.size(), body.data() + body.size());
    }
    EXPECT_FALSE(reader.next().has_value()); // stays finished
}

TEST(MultipartReaderTest, StopsForGoodAfterABrokenPart) {
    const std::string body = part("A: 1\r\n", "first") + "--XyZ\r\nno header section\r\n" + kClose;
    MultipartReader reader(body, "XyZ");
    ASSERT_TRUE(reader.next().has_value());
    EXPECT_THROW(reader.next(), MultipartFormatError);
    EXPECT_FALSE(reader.next().has_value());
}

TEST(MultipartReaderTest, WorksWithAnEmptyBoundary) {
    // The delimiter is then just CRLF "--"; nothing may loop or read past the end.
    MultipartReader reader("--\r\nA: 1\r\n\r\nx\r\n----", "");
    auto first = reader.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->body, "x");
    EXPECT_FALSE(reader.next().has_value());
}

TEST(MultipartPartTest, LooksUpHeadersByNameIgnoringCase) {
    MultipartPart p{"Content-Type: image/jpeg\r\n"
                    "X-Folded: one\r\n"
                    " \t two \r\n"
                    "\tthree\r\n"
                    "content-type: text/plain\r\n"
                    "X-Empty:\r\n",
                    ""};
    EXPECT_EQ(p.header("CONTENT-TYPE"), "image/jpeg"); // the first of two
    EXPECT_EQ(p.header("x-folded"), "one two three");
    EXPECT_EQ(p.header("x-empty"), "");
    EXPECT_EQ(p.header("content"), std::nullopt);
    EXPECT_EQ(p.header("Content-Type-X"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------------
// File names: the expression `filename="?([^";]+)"?`, first match.

TEST(MultipartFileNameTest, TakesGroupOneOfTheFirstMatch) {
    struct Case {
        std::string disposition;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"form-data; name=\"file\"; filename=\"IMG 7.jpg\"", "IMG 7.jpg"},
        {"form-data; filename=scan.jpg", "scan.jpg"},
        {"form-data; filename=scan.jpg; name=x", "scan.jpg"},
        {"form-data; filename= x.jpg ", " x.jpg "},
        {"form-data; filename=\"\"", std::nullopt},
        {"form-data; filename=", std::nullopt},
        {"form-data; filename=;", std::nullopt},
        {"form-data; filename=\"\"; filename=\"b.jpg\"", "b.jpg"},
        {"form-data; filename=\"a;b.jpg\"", "a"},
        {"form-data; filename=\"a\\\"b.jpg\"", "a\\"},
        {"form-data; filename=\"unterminated", "unterminated"},
        {"form-data; filename=%41.jpg", "%41.jpg"},
        {"form-data; FILENAME=\"a.jpg\"", std::nullopt},
        {"form-data; filename*=UTF-8''x.jpg", std::nullopt},
        {"form-data; name=\"filename=x\"", "x"},
        {"form-data; filename=\"a\0b.jpg\""s, "a\0b.jpg"s},
    };
    for (const auto& c : cases) {
        auto found = MultipartUpload::fileNameIn(c.disposition);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.name) << c.disposition;
    }
}

TEST(MultipartFileNameTest, AgreesWithTheRegularExpressionOnRandomValues) {
    const std::regex expression(R"re(filename="?([^";]+)"?)re");
    const std::vector<std::string> pieces = {"filename=", "filename*=", "\"", ";", "x", " ", "=", "file"};
    std::mt19937 random(20240607);
    for (int round = 0; round < 5000; ++round) {
        std::string value;
        auto count = random() % 8;
        for (std::size_t i = 0; i < count; ++i) {
            value += pieces[random() % pieces.size()];
        }
        std::smatch match;
        std::optional<std::string> expected;
        if (std::regex_search(value, match, expression)) {
            expected = match[1].str();
        }
        auto found = MultipartUpload::fileNameIn(value);
        ASSERT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, expected) << value;
    }
}

} // namespace
