// What an upload takes from its multipart form while it arrives: the last file part's bytes (staged
// in a temporary file), content type and file name, or the failure of a broken form.
#include "features/api_server/application/upload/streamed_upload.h"

#include "core/fs/atomic_file.h"
#include "core/http/multipart_reader.h"
#include "support/async_test_support.h"
#include "support/multipart_bodies.h"
#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvane;
using namespace std::string_literals;
using test::fileHeaders;
using test::kClose;
using test::kFormData;
using test::part;

// ---------------------------------------------------------------------------------------------------
// The upload rule, over bodies that arrive in pieces.

struct UploadCase {
    // Names the instantiated test through the generator at INSTANTIATE_TEST_SUITE_P, so it must
    // stay a valid gtest name of letters, digits and underscores, and be unique across the list.
    const char* label;
    // Used only to get the boundary through MultipartReader::boundaryOf, which the test asserts
    // succeeds. So every case, broken ones included, must carry a parseable boundary parameter
    // here.
    std::string contentType;
    // The raw request body. It is cut into pieces by `streamed`, never sent whole only.
    std::string body;
    // Expected when `fails` is false.
    std::optional<std::string> bytes;
    // std::nullopt means the upload must report no content type at all, not an empty one.
    std::optional<std::string> type;
    // std::nullopt means the upload must report no file name, as after an empty quoted name with
    // no earlier name.
    std::optional<std::string> name;
    // When true, the expected fields are ignored and every piece size must throw
    // MultipartFormatError.
    bool fails = false;
};

// Builds a case expected to succeed. Passing std::nullopt for `bytes` means no file part is
// expected to be staged.
UploadCase ok(const char* label, std::string body, std::optional<std::string> bytes,
              std::optional<std::string> type, std::optional<std::string> name,
              std::string contentType = kFormData) {
    // Aggregate initialisation in member order (label, contentType, body, bytes, type, name),
    // leaving `fails` at its default of false; reordering the members breaks this silently.
    return {label,           std::move(contentType), std::move(body), std::move(bytes),
            std::move(type), std::move(name)};
}
// Builds a case that must fail. Its expected fields stay empty because they are never compared.
UploadCase broken(const char* label, std::string body, std::string contentType = kFormData) {
    // The trailing true is `fails`, reached only by also spelling out the three empty expectations
    // before it.
    return {label, std::move(contentType), std::move(body), std::nullopt, std::nullopt, std::nullopt, true};
}

// Bytes a photograph may hold: dashes, line ends, NUL, the boundary without its leading CRLF, and a
// delimiter-like line with another boundary.
const std::string kBinary = "\0\xff\r\n--\r\n-\r\n--XyY\r\n\r\n--Xy\0--XyZ\r--XyZ\n--XyZ\r\n"s;

// Each case runs with three piece sizes, so delimiters, CRLFs and header lines get split at many
// different offsets between writes.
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

// No shared state is needed: each run of `streamed` builds its own io_context, staging folder and
// upload.
class StreamedUploadTest : public testing::TestWithParam<UploadCase> {};

// The form as it arrives, in pieces of `pieceSize` bytes, through a StreamedUpload staging in a
// temporary folder: what it takes from the form, or the failure it reports.
struct Taken {
    // Empty when takeStaged returned nothing, that is when no file part was staged; an empty file
    // part still gives an empty string here.
    std::optional<std::string> bytes;
    std::optional<std::string> type;
    std::optional<std::string> name;
};
// Feeds the body in steps of `pieceSize` and substr clamps the last piece: a 15-byte body with
// size 7 goes in as 7, 7 and 1 bytes. An empty body is never written, so only finish sees it. The
// broken cases need the exception from write or finish to come out of this call, so the test can
// catch it.
Taken streamed(const std::string& body, const std::string& boundary, std::size_t pieceSize) {
    // A fresh io_context per call, run until the coroutine ends, so the upload's results are read
    // only after finish has completed.
    boost::asio::io_context io;
    // Declared before `upload`, so the upload is destroyed first and the staged file is read while
    // the folder still exists.
    test::TempDir staging;
    api::StreamedUpload upload(boundary, staging.path(), io.get_executor());
    test::runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
        // `at` grows by `pieceSize`, so a size of 0 would never end for a non-empty body. The
        // caller keeps it at 1 or more.
        for (std::size_t at = 0; at < body.size(); at += pieceSize) {
            co_await upload.write(std::string_view(body).substr(at, pieceSize));
        }
        // Only finish knows the input has ended, so bodies that stop mid-part or before the
        // closing delimiter can fail here rather than in write.
        co_await upload.finish();
    }());
    // Taken after finish. An empty result means nothing was staged, and `bytes` stays
    // std::nullopt.
    auto staged = upload.takeStaged();
    // Type and name are read from the upload itself, so they are compared even when no bytes were
    // staged.
    Taken taken{std::nullopt, upload.contentType(), upload.fileName()};
    if (staged) {
        // Reads the staged file back whole for an exact byte compare, which covers NUL and CR/LF
        // bytes as in the binary case.
        taken.bytes = core::readWholeFile(staged->file.path());
    }
    return taken;
}

TEST_P(StreamedUploadTest, TakesTheLastFilePart) {
    const auto& c = GetParam();
    // The boundary comes from the case's Content-Type. The assert stops a case whose header has no
    // usable boundary before any feeding starts.
    auto boundary = http::MultipartReader::boundaryOf(c.contentType);
    ASSERT_TRUE(boundary.has_value());
    // Sizes 1, 7 and the whole body. One byte splits every token across writes, 7 lands the splits
    // at varying offsets, and the whole body is one write. The max keeps the size at least 1, so
    // an empty body gets 1.
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::max<std::size_t>(c.body.size(), 1)}) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        // A broken form must throw for every piece size. `continue` moves on to the next size
        // without comparing fields.
        if (c.fails) {
            EXPECT_THROW(streamed(c.body, *boundary, pieceSize), http::MultipartFormatError);
            continue;
        }
        auto taken = streamed(c.body, *boundary, pieceSize);
        // Compares optionals, so a std::nullopt expectation fails if anything was staged, and an
        // empty string fails if nothing was.
        EXPECT_EQ(taken.bytes, c.bytes);
        EXPECT_EQ(taken.type, c.type);
        EXPECT_EQ(taken.name, c.name);
    }
}

// Test names come from each case's label.
INSTANTIATE_TEST_SUITE_P(Bodies, StreamedUploadTest, testing::ValuesIn(uploadCases()),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
