/*
 * Tests FileAnswer::make, which turns a request and an open file handle into a 200 with
 * validators, a 304 when a condition matches, a 206 for one byte range or a 416 for a range past
 * the end. The fixture writes 20 known bytes with a fixed modification time and opens a fresh
 * handle for each test. It builds GET requests carrying the listed headers. Its sent helper reads
 * back whatever the response would transmit, whether that is a shared buffer, the plain body or a
 * slice of the file descriptor. The second option flag allows ranges: with false, Range is ignored
 * and Accept-Ranges is absent.
 */
#include "features/api_server/application/http/file_answer.h"

#include "core/fs/atomic_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvane;
using api::FileAnswer;
using http::HttpRequest;
using http::HttpResponse;
using test::TempDir;

constexpr std::int64_t kModified = 1700000000; // Tue, 14 Nov 2023 22:13:20 GMT
constexpr const char* kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";
// The 20 bytes make every expected Content-Range end in /20, and an offset maps straight to a
// character, e.g. offset 15 is 'f'.
const std::string kContent = "0123456789abcdefghij";

class FileAnswerTest : public ::testing::Test {
protected:
    // Declared before path because path's initializer uses dir, and members are initialized in
    // declaration order.
    TempDir dir;
    std::filesystem::path path = dir / "photo.jpg";

    void SetUp() override { write(kContent); }

    // Each call leaves a file with the given content and the same fixed times, so versions differ
    // only by inode or by an explicit time change.
    void write(const std::string& content) {
        core::writeFileAtomically(path, content);
        // utimensat takes access time first, then modification time. The modification time gets a
        // quarter-second fraction, yet the tests expect Last-Modified and If-Modified-Since to
        // match at whole-second precision.
        const timespec times[2] = {{kModified, 0}, {kModified, 250'000'000}};
        // An ASSERT in a void helper returns only from the helper, but the failure is still
        // recorded for the test.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // The identity carried by the handle is what entityTag derives the tag from.
    core::FileHandle open() { return *core::openRegularFile(path); }

    static HttpRequest get(std::vector<std::pair<std::string, std::string>> headers) {
        auto request = HttpRequest::make("GET", "/x");
        for (auto& [name, value] : headers) {
            request.headers.add(name, value);
        }
        return request;
    }

    // The bytes the answer would send.
    static std::string sent(const HttpResponse& response) {
        // Checked in this order: an in-memory shared buffer first, then the plain body, and only
        // then the file slice.
        if (response.sharedBody) {
            return *response.sharedBody;
        }
        if (!response.file) {
            return response.body;
        }
        // pread reads exactly length bytes at offset without moving the descriptor position; a
        // short or failed read shrinks the string, so it fails the comparison instead of returning
        // padding. For bytes=15- this reads 5 bytes from offset 15, giving "fghij".
        std::string bytes(response.file->length, '\0');
        auto n = ::pread(response.file->fd->get(), bytes.data(), bytes.size(),
                         static_cast<off_t>(response.file->offset));
        bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return bytes;
    }
};

TEST_F(FileAnswerTest, WithoutConditionsTheWholeFileWithItsValidators) {
    auto file = open();
    auto response = FileAnswer::make(get({}), file, {"image/jpeg", false});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("Content-Type"), "image/jpeg");
    EXPECT_EQ(response.headers.get("ETag"), FileAnswer::entityTag(file.identity));
    EXPECT_EQ(response.headers.get("Last-Modified"), kModifiedText);
    EXPECT_EQ(response.headers.get("Cache-Control"), "private, no-cache");
    // Ranges are disabled by the false flag, so no range support is advertised.
    EXPECT_FALSE(response.headers.contains("Accept-Ranges"));
    // An answer built from a descriptor has an empty body; its bytes come from the file slice.
    ASSERT_TRUE(response.file.has_value()) << "an open file is sent from its descriptor";
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(sent(response), kContent);
}

TEST_F(FileAnswerTest, TheTagChangesWhenTheFileIsReplacedOrRewritten) {
    const auto first = FileAnswer::entityTag(open().identity);
    // The tag is a quoted string, which the If-None-Match and If-Range cases rely on when they
    // prepend W/ or compare it directly.
    EXPECT_EQ(first.front(), '"');
    EXPECT_EQ(first.back(), '"');
    EXPECT_EQ(FileAnswer::entityTag(open().identity), first) << "same file, same tag";
    write(kContent); // replaced by rename: a new inode, same size and time
    const auto replaced = FileAnswer::entityTag(open().identity);
    EXPECT_NE(replaced, first);
    // One nanosecond later than the time SetUp gave the file, leaving the inode and size
    // unchanged.
    const timespec times[2] = {{kModified, 0}, {kModified, 250'000'001}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_NE(FileAnswer::entityTag(open().identity), replaced) << "a nanosecond later is another version";
}

// In this table a well-formed If-None-Match decides on its own, and If-Modified-Since counts only
// when the tag list is malformed or absent. A star mixed into a list is treated as malformed, so
// the answer falls back to 200. A date later than the file's time still gives 304, because the
// file has not changed since then.
TEST_F(FileAnswerTest, ConditionalRequests) {
    auto file = open();
    const auto tag = FileAnswer::entityTag(file.identity);
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const Case cases[] = {
        {"matching tag", {{"If-None-Match", tag}}, 304},
        {"other tag", {{"If-None-Match", "\"1-2-3\""}}, 200},
        {"star", {{"If-None-Match", "*"}}, 304},
        {"weak form of the tag", {{"If-None-Match", "W/" + tag}}, 304},
        {"tag in a list", {{"If-None-Match", "\"1-2-3\" , W/\"x\"," + tag}}, 304},
        {"list without the tag", {{"If-None-Match", "\"1-2-3\", \"4\""}}, 200},
        {"malformed tag list", {{"If-None-Match", "no-quotes"}}, 200},
        {"unterminated tag", {{"If-None-Match", "\"abc"}}, 200},
        {"empty If-None-Match", {{"If-None-Match", ""}}, 200},
        {"star in a list", {{"If-None-Match", "*, " + tag}}, 200},
        {"modified since: same second", {{"If-Modified-Since", kModifiedText}}, 304},
        {"modified since: later", {{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}, 304},
        {"modified since: earlier", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
        {"modified since: malformed", {{"If-Modified-Since", "yesterday"}}, 200},
        {"a tag list decides alone",
         {{"If-None-Match", "\"1-2-3\""}, {"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}},
         200},
        {"a malformed tag list leaves the date to decide",
         {{"If-None-Match", "junk"}, {"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}},
         304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto response = FileAnswer::make(get(c.headers), file, {"image/jpeg", true});
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headers.get("ETag"), tag);
        EXPECT_EQ(response.headers.get("Last-Modified"), kModifiedText);
        EXPECT_EQ(response.headers.get("Cache-Control"), "private, no-cache");
        // A 304 still carries the validators but no body, no file and no Content-Type.
        if (c.status == 304) {
            EXPECT_EQ(response.bodyLength(), 0u);
            EXPECT_FALSE(response.file.has_value());
            EXPECT_FALSE(response.headers.contains("Content-Type"));
        } else {
            EXPECT_EQ(sent(response), kContent);
        }
    }
}

TEST_F(FileAnswerTest, OneByteRangeWhereRangesAreAllowed) {
    auto file = open();
    const auto tag = FileAnswer::entityTag(file.identity);
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string bytes;
        std::string contentRange;
    };
    const Case cases[] = {
        {"first bytes", {{"Range", "bytes=0-3"}}, 206, "0123", "bytes 0-3/20"},
        {"open ended", {{"Range", "bytes=15-"}}, 206, "fghij", "bytes 15-19/20"},
        {"suffix", {{"Range", "bytes=-2"}}, 206, "ij", "bytes 18-19/20"},
        {"beyond the end", {{"Range", "bytes=20-30"}}, 416, "", "bytes */20"},
        {"malformed is ignored", {{"Range", "bytes=x-1"}}, 200, kContent, ""},
        {"several ranges: the whole file", {{"Range", "bytes=0-1,4-5"}}, 200, kContent, ""},
        {"If-Range with the tag", {{"Range", "bytes=0-1"}, {"If-Range", tag}}, 206, "01", "bytes 0-1/20"},
        {"If-Range with another tag", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}, 200, kContent, ""},
        {"If-Range with a weak tag", {{"Range", "bytes=0-1"}, {"If-Range", "W/" + tag}}, 200, kContent, ""},
        {"If-Range with the date",
         {{"Range", "bytes=0-1"}, {"If-Range", kModifiedText}},
         206,
         "01",
         "bytes 0-1/20"},
        {"If-Range with another date",
         {{"Range", "bytes=0-1"}, {"If-Range", "Wed, 15 Nov 2023 00:00:00 GMT"}},
         200,
         kContent,
         ""},
        {"a matching tag wins over the range", {{"Range", "bytes=0-1"}, {"If-None-Match", tag}}, 304, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto response = FileAnswer::make(get(c.headers), file, {"application/octet-stream", true});
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headers.get("Content-Range").value_or(""), c.contentRange);
        // Accept-Ranges is expected on every non-304 answer when ranges are allowed, including the
        // 200 fallbacks and the 416.
        if (c.status != 304) {
            EXPECT_EQ(response.headers.get("Accept-Ranges"), "bytes");
        }
        // A 416 carries a JSON error body rather than file bytes.
        if (c.status == 416) {
            EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
            EXPECT_NE(response.body.find("Range not satisfiable"), std::string::npos);
        } else {
            EXPECT_EQ(sent(response), c.bytes);
        }
    }

    // Thumbnails and previews ignore Range.
    auto thumbnail = FileAnswer::make(get({{"Range", "bytes=0-3"}}), file, {"image/jpeg", false});
    // The false flag turns Range off, so the whole file comes back with 200.
    EXPECT_EQ(thumbnail.status, 200);
    EXPECT_EQ(sent(thumbnail), kContent);
}

TEST_F(FileAnswerTest, ContentAlreadyInMemoryIsSharedNotCopied) {
    // The handle has no descriptor, only content already loaded, so the answer can only come from
    // memory.
    core::FileHandle cached{open().identity, nullptr, std::make_shared<const std::string>(kContent)};
    auto whole = FileAnswer::make(get({}), cached, {"image/jpeg", false});
    // Pointer equality: the whole answer must reuse the handle's buffer, not a copy.
    EXPECT_EQ(whole.sharedBody, cached.content);
    auto part = FileAnswer::make(get({{"Range", "bytes=2-4"}}), cached, {"image/jpeg", true});
    EXPECT_EQ(part.status, 206);
    // Bytes 2 through 4 inclusive are "234".
    EXPECT_EQ(sent(part), "234");
}

// noneMatchNames returns true on a match, false when the list is well-formed but lacks the tag,
// and nullopt when the list is malformed. Blanks and empty items around commas are tolerated,
// comparison is case-sensitive, and tags without a separating comma, a space inside a tag or a
// bare comma make the list malformed.
TEST(FileAnswerTagTest, IfNoneMatchLists) {
    const std::string tag = "\"a-b-c\"";
    EXPECT_EQ(FileAnswer::noneMatchNames(tag, tag), true);
    EXPECT_EQ(FileAnswer::noneMatchNames("W/\"a-b-c\"", tag), true);
    EXPECT_EQ(FileAnswer::noneMatchNames(" , \"a-b-c\" ,", tag), true);
    EXPECT_EQ(FileAnswer::noneMatchNames("\"a-b-C\"", tag), false);
    EXPECT_EQ(FileAnswer::noneMatchNames("*", tag), true);
    EXPECT_EQ(FileAnswer::noneMatchNames("\"a\" \"b\"", tag), std::nullopt);
    EXPECT_EQ(FileAnswer::noneMatchNames("\"a b\"", tag), std::nullopt);
    EXPECT_EQ(FileAnswer::noneMatchNames(",", tag), std::nullopt);
}

} // namespace
