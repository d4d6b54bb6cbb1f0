/*
 * Tests how multipart request bodies are recognised and split into parts. A parameterised table
 * feeds Content-Type values to MultipartReader::boundaryOf, which returns a boundary, returns
 * nothing for non-multipart or boundary-less types, or throws MultipartFormatError for malformed
 * headers. The reader tests build bodies with the support helpers and call next() repeatedly. They
 * check part order, that part bodies point into the original string, and that the reader stays
 * finished after the end or after an error. Part header lookup and MultipartUpload::fileNameIn are
 * checked against fixed cases, and fileNameIn is also compared with std::regex on random strings.
 */
#include "core/http/multipart_reader.h"

#include "support/multipart_bodies.h"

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
using orvane::test::fileHeaders;
using orvane::test::kClose;
using orvane::test::part;
using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------------
// Content-Type: is the request multipart, and with which boundary?

struct BoundaryCase {
    // Becomes the test's name through the name generator passed at the end of the instantiation.
    const char* label;
    // nullopt models a missing header, which is not the same as the empty string; the empty string
    // is a failing case.
    std::optional<std::string> contentType;
    std::optional<std::string> boundary; // expected when `fails` is false
    bool fails = false;
};

class BoundaryOfTest : public testing::TestWithParam<BoundaryCase> {};

// Each case either throws or returns exactly the expected optional, so a nullopt result means "not
// multipart" rather than an error.
TEST_P(BoundaryOfTest, ReadsTheBoundaryOfMultipartTypesOnly) {
    const auto& c = GetParam();
    if (c.fails) {
        EXPECT_THROW(MultipartReader::boundaryOf(c.contentType), MultipartFormatError);
    } else {
        EXPECT_EQ(MultipartReader::boundaryOf(c.contentType), c.boundary);
    }
}

// Non-multipart types, and multipart types without a boundary parameter, yield nullopt. Syntax
// errors throw even for non-multipart types. Quoted values unescape backslash pairs, so "a\"b\\c"
// gives a"b\c. An empty quoted boundary is accepted, but an empty bare value throws.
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
// The reader itself.

TEST(MultipartReaderTest, ReturnsEveryPartInOrderAsViewsIntoTheBody) {
    // Expect four parts: headers with a body, a body with no headers, a delimiter followed
    // directly by the blank line (empty header block and empty body), and headers with an empty
    // body. The preamble and epilogue lie outside the delimiters and must not show up as parts.
    const std::string body = "preamble\r\n" + part("A: 1\r\nB: 2\r\n", "first") + part("", "second") +
                             "--XyZ\r\n\r\n" + part("C: 3\r\n", "") + kClose + "epilogue";
    MultipartReader reader(body, "XyZ");
    std::vector<MultipartPart> parts;
    // next() returns an empty optional once the closing delimiter is reached, which ends the loop.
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
    // The pointer range checks show that each body is a view into body rather than a copy, so body
    // must outlive the parts.
    for (const auto& p : parts) {
        EXPECT_GE(p.body.data(), body.data());
        EXPECT_LE(p.body.data() + p.body.size(), body.data() + body.size());
    }
    EXPECT_FALSE(reader.next().has_value()); // stays finished
}

TEST(MultipartReaderTest, StopsForGoodAfterABrokenPart) {
    // The second part never has the blank line that ends its header section, so reading it throws.
    const std::string body = part("A: 1\r\n", "first") + "--XyZ\r\nno header section\r\n" + kClose;
    MultipartReader reader(body, "XyZ");
    ASSERT_TRUE(reader.next().has_value());
    EXPECT_THROW(reader.next(), MultipartFormatError);
    // After the throw, the reader reports the end instead of throwing again or resuming.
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
    // Continuation lines starting with a space or tab are trimmed and joined with single spaces,
    // which gives "one two three". Names must match in full, ignoring case, so a prefix or a
    // longer name misses. A header that is present with an empty value yields "" rather than
    // nullopt.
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
    // An empty match yields nothing and the search moves on, so the later filename wins. Quotes
    // are optional at both ends, and any ; or " ends the name, so no escape is honoured: a\"b.jpg
    // gives a\. Matching is case-sensitive and unanchored, so filename= inside another parameter's
    // value still counts, while the * in filename*= stops the match. An embedded NUL is kept.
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
        // The result is turned into an owned string before it is compared with the expected value.
        auto found = MultipartUpload::fileNameIn(c.disposition);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.name) << c.disposition;
    }
}

TEST(MultipartFileNameTest, AgreesWithTheRegularExpressionOnRandomValues) {
    // This is the same expression as the section heading. regex_search takes the leftmost match,
    // and group 1 needs at least one character.
    const std::regex expression(R"re(filename="?([^";]+)"?)re");
    // The pieces sit on the edges of the pattern: quotes, semicolons, the star form, and a partial
    // "file" that can join with a later piece.
    const std::vector<std::string> pieces = {"filename=", "filename*=", "\"", ";", "x", " ", "=", "file"};
    // A fixed seed makes every run, and any failure, repeat exactly.
    std::mt19937 random(20240607);
    for (int round = 0; round < 5000; ++round) {
        std::string value;
        // Between zero and seven pieces, so the empty string is among the inputs.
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
        // ASSERT stops at the first mismatch and prints the input that caused it.
        ASSERT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, expected) << value;
    }
}

} // namespace
