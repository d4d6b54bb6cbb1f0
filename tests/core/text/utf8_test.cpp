#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvane::core::appendValidUtf8;
using orvane::core::isValidUtf8;
using orvane::core::toValidUtf8;
using orvane::core::utf8Prefix;
using orvane::core::validUtf8PrefixLength;

const std::string R = "\xEF\xBF\xBD"; // U+FFFD
const std::string longAscii(21, 'a'); // longer than the eight-byte ASCII steps, and not a multiple of them

struct Case {
    const char* what;
    std::string input;
    std::string repaired; // what toValidUtf8 gives; the input itself when it is valid
    std::size_t validPrefix;
};

const Case cases[] = {
    // Well-formed text, at every sequence length and at the edges of the ranges.
    {"empty", "", "", 0},
    {"ascii with NUL", std::string("a\0b", 3), std::string("a\0b", 3), 3},
    {"2-byte e acute", "\xC3\xA9t\xC3\xA9.jpg", "\xC3\xA9t\xC3\xA9.jpg", 9},
    {"smallest 2-byte U+0080", "\xC2\x80", "\xC2\x80", 2},
    {"3-byte euro", "\xE2\x82\xAC", "\xE2\x82\xAC", 3},
    {"smallest 3-byte U+0800", "\xE0\xA0\x80", "\xE0\xA0\x80", 3},
    {"U+D7FF before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF", 3},
    {"U+E000 after the surrogates", "\xEE\x80\x80", "\xEE\x80\x80", 3},
    {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF", 3},
    {"4-byte emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 4},
    {"smallest 4-byte U+10000", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80", 4},
    {"largest U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 4},
    {"valid after long ascii", longAscii + "\xF0\x9F\x98\x80" + longAscii,
     longAscii + "\xF0\x9F\x98\x80" + longAscii, 46},

    // Latin-1 text: each byte that is no UTF-8 lead of what follows is one replacement.
    {"latin-1 name", "\xE9t\xE9.jpg", R + "t" + R + ".jpg", 0},
    {"invalid byte after long ascii", longAscii + "\xFF" + longAscii, longAscii + R + longAscii, 21},

    // Overlong forms: the lead bytes C0, C1 never start a sequence, E0 and F0 refuse low second bytes.
    {"overlong 2-byte slash", "\xC0\xAF", R + R, 0},
    {"overlong 2-byte C1", "\xC1\xBF", R + R, 0},
    {"overlong 3-byte slash", "\xE0\x80\xAF", R + R + R, 0},
    {"overlong 3-byte largest", "\xE0\x9F\xBF", R + R + R, 0},
    {"overlong 4-byte slash", "\xF0\x80\x80\xAF", R + R + R + R, 0},
    {"overlong 4-byte largest", "\xF0\x8F\xBF\xBF", R + R + R + R, 0},

    // Surrogates U+D800..U+DFFF, alone and as a CESU-8 pair.
    {"surrogate D800", "\xED\xA0\x80", R + R + R, 0},
    {"surrogate DFFF", "\xED\xBF\xBF", R + R + R, 0},
    {"surrogate pair", "x\xED\xA0\xBD\xED\xB8\x80", "x" + R + R + R + R + R + R, 1},

    // Past U+10FFFF, and bytes that never occur.
    {"U+110000", "\xF4\x90\x80\x80", R + R + R + R, 0},
    {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R, 0},
    {"FE and FF", "\xFE\xFF", R + R, 0},

    // Truncated sequences: the bytes read before the break are one replacement.
    {"lone continuation",
     "a\x80"
     "b",
     "a" + R + "b", 1},
    {"2-byte cut at the end", "ab\xC3", "ab" + R, 2},
    {"3-byte cut at the end", "\xE2\x82", R, 0},
    {"4-byte cut at the end", "\xF0\x9F\x98", R, 0},
    {"3-byte cut by ascii", "\xE2\x82z", R + "z", 0},
    {"4-byte cut by a new lead", "\xF0\x9F\xC3\xA9", R + "\xC3\xA9", 0},

    // The example of the Unicode standard for maximal subparts (61 F1 80 80 E1 80 C2 62 80 63 80 BF 64).
    {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d", 1},
};

TEST(Utf8Test, TellsWellFormedTextAndRepairsTheRestByMaximalSubparts) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool valid = c.validPrefix == c.input.size();
        EXPECT_EQ(isValidUtf8(c.input), valid);
        EXPECT_EQ(validUtf8PrefixLength(c.input), c.validPrefix);
        EXPECT_EQ(toValidUtf8(c.input), c.repaired);
        EXPECT_TRUE(isValidUtf8(toValidUtf8(c.input)));
        std::string out = "head:";
        appendValidUtf8(out, c.input);
        EXPECT_EQ(out, "head:" + c.repaired);
    }
}

TEST(Utf8Test, EveryInvalidByteAfterAsciiIsFoundWhereverItLies) {
    // The ASCII fast path reads eight bytes at a time: an invalid byte at any offset in a word is seen.
    for (std::size_t at = 0; at < 24; ++at) {
        std::string text(24, 'x');
        text[at] = '\x80';
        EXPECT_FALSE(isValidUtf8(text)) << at;
        EXPECT_EQ(validUtf8PrefixLength(text), at);
        EXPECT_EQ(toValidUtf8(text), std::string(at, 'x') + R + std::string(23 - at, 'x'));
    }
}

TEST(Utf8Test, PrefixesNeverCutACharacterInTwo) {
    const std::string text =
        "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a, e acute, euro, emoji: 1+2+3+4 bytes
    struct Case {
        std::size_t maxBytes;
        std::size_t length;
    };
    for (auto [maxBytes, length] : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{4, 3}, Case{5, 3},
                                    Case{6, 6}, Case{7, 6}, Case{9, 6}, Case{10, 10}, Case{50, 10}}) {
        EXPECT_EQ(utf8Prefix(text, maxBytes), text.substr(0, length)) << maxBytes;
    }
}

} // namespace
