/*
 * Checks the ASCII text helpers. Case mapping and case-insensitive comparison change only A to Z
 * and a to z. Trimming removes a chosen set of blank bytes from both ends. A non-ASCII check
 * reports any byte at or above 0x80. The table-driven cases print both inputs when a comparison
 * goes the wrong way.
 */
#include "core/text/ascii.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace orvane::core;

namespace {

TEST(AsciiTest, LetterCaseIsAsciiOnly) {
    EXPECT_EQ(toLowerAscii("Content-Type: IMAGE/JPEG; Charset=UTF-8"),
              "content-type: image/jpeg; charset=utf-8");
    EXPECT_EQ(toUpperAscii("get /Api@[`{"), "GET /API@[`{");
    // Bytes beyond ASCII (here the UTF-8 of "É" and "é", and the Latin-1 "É" alone) are left as they
    // are, whatever the locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(toLowerAscii("\xC3\x89t\xC3\xA9 \xC9"), "\xC3\x89t\xC3\xA9 \xC9");
    EXPECT_EQ(toUpperAscii("\xC3\x89t\xC3\xA9 \xE9"), "\xC3\x89T\xC3\xA9 \xE9");
    // Putting the locale back to "C" keeps the remaining tests in this process from running under
    // UTF-8 character classes.
    std::setlocale(LC_ALL, "C");

    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"GET", "get", true},
        {"If-None-Match", "if-none-match", true},
        {"", "", true},
        {"GET", "GETS", false},
        {"@", "`", false} /* one apart from A and a */,
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(AsciiTest, TrimmingTakesOnlyTheGivenBlanksFromBothEnds) {
    EXPECT_EQ(trimmed("  \tbytes=0-99\t "), "bytes=0-99");
    EXPECT_EQ(trimmed(" a b "), "a b");
    EXPECT_EQ(trimmed(" \t "), "");
    EXPECT_EQ(trimmed(""), "");
    EXPECT_EQ(trimmed("\r\nvalue\r\n"), "\r\nvalue\r\n") << "space and tab only unless told";
    EXPECT_EQ(trimmed("\r\n Canon \v\f", kAsciiWhitespace), "Canon");
    // The string_view keeps its embedded NULs (length 7). With only a space to trim, the NUL bytes
    // at both ends stay, so NUL never counts as a blank unless it is in the given set.
    EXPECT_EQ(trimmed(std::string_view("\0Nikon\0", 7), " "), std::string_view("\0Nikon\0", 7));
}

TEST(AsciiTest, TellsTextWithBytesBeyondAscii) {
    const struct {
        std::string_view text;
        bool beyond;
    } cases[] = {
        {"", false},
        {"IMG_0001.jpg", false},
        {std::string_view("\0\x7F", 2), false},
        {"\x80", true},
        {"photo-\xC3\xA9t\xC3\xA9.jpg", true},
        {"ends with \xFF", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasNonAscii(c.text), c.beyond) << c.text;
    }
}

} // namespace
