/*
 * Checks that percentDecode turns %XX escapes into bytes and keeps plus signs literal. It throws
 * ArgumentError for a truncated or non-hex escape, and for any result that is not valid UTF-8,
 * whether the bad bytes arrived escaped or raw.
 */
#include "features/api_server/application/http/percent_decoding.h"

#include "core/errors/errors.h"

#include <gtest/gtest.h>

using namespace orvane::api;

TEST(PercentDecodingTest, DecodesEscapesKeepsPlusAndRefusesBadInput) {
    struct Case {
        std::string input;
        std::optional<std::string> decoded; // nothing: ArgumentError
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},          {"user%20a", "user a"}, {"a+b", "a+b"},      {"%C3%A9t%C3%A9", "été"},
        {"caf\xC3\xA9", "café"},     {"%2F", "/"},           {"%", std::nullopt}, {"%2", std::nullopt},
        {"%zz", std::nullopt},       {"%FF", std::nullopt}, // not UTF-8
        {"%C0%AF", std::nullopt},                           // overlong form
        {"%ED%A0%80", std::nullopt},                        // surrogate
        {"bad\xFF", std::nullopt},                          // raw byte that is not UTF-8
    };
    // SCOPED_TRACE tags each failure with its input, since every case shares one assertion site.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        if (c.decoded) {
            EXPECT_EQ(percentDecode(c.input), *c.decoded);
        } else {
            EXPECT_THROW(percentDecode(c.input), orvane::core::ArgumentError);
        }
    }
}
