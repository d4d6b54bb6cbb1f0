#include "core/text/percent_decoding.h"

#include "core/errors/errors.h"

#include <gtest/gtest.h>

using namespace orvane::core;

TEST(PercentDecodingTest, DecodesEscapesKeepsPlusAndRefusesBadInput) {
    struct Case {
        std::string input;
        std::optional<std::string> decoded; // nothing: ArgumentError
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"user%20a", "user a"},
        {"a+b", "a+b"},
        {"%C3%A9t%C3%A9", "été"},
        {"caf\xC3\xA9", "café"},
        {"%2F", "/"},
        {"%", std::nullopt},
        {"%2", std::nullopt},
        {"%zz", std::nullopt},
        {"%FF", std::nullopt},             // not UTF-8
        {"%C0%AF", std::nullopt},          // overlong form
        {"%ED%A0%80", std::nullopt},       // surrogate
        {"bad\xFF", std::nullopt},         // raw byte that is not UTF-8
        {"a%00b", std::string("a\0b", 3)}, // NUL decodes; name checks refuse it later
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        if (c.decoded) {
            EXPECT_EQ(percentDecode(c.input), *c.decoded);
        } else {
            EXPECT_THROW(percentDecode(c.input), ArgumentError);
        }
        // The non-throwing form follows the same rules.
        EXPECT_EQ(tryPercentDecode(c.input), c.decoded);
    }
}

// Clients see these messages: each fault keeps its own.
TEST(PercentDecodingTest, NamesTheFaultInItsMessage) {
    const std::pair<const char*, const char*> cases[] = {
        {"%zz", "Illegal percent encoding in URI"},
        {"abc%4", "Illegal percent encoding in URI"},
        {"%FF", "Invalid UTF-8 in percent-encoded text"},
        {"bad\xFF", "Invalid UTF-8 in percent-encoded text"},
    };
    for (const auto& [input, message] : cases) {
        try {
            percentDecode(input);
            ADD_FAILURE() << input << " was decoded";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.message(), message) << input;
        }
    }
}
