/*
 * Tests generating and comparing access keys. Fifty generated keys are each 64 lowercase hex
 * digits and all differ. accessKeysMatch accepts a presented key only when it equals the stored
 * one in length and in every byte.
 */
#include "features/api_server/application/access/access_key.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using orvane::api::accessKeysMatch;
using orvane::api::generateAccessKey;

TEST(AccessKeyTest, KeysAre64HexDigitsAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string key = generateAccessKey();
        ASSERT_EQ(key.size(), 64u) << key;
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        seen.insert(key);
    }
    // The set drops duplicates, so 50 entries means no two of the fifty keys were equal.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(AccessKeyTest, OnlyTheWholeKeyMatches) {
    const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        std::string presented;
        bool matches;
    };
    const Case cases[] = {
        {key, true},
        {key.substr(0, 63), false},       // a prefix
        {key + "0", false},               // one character more
        {key.substr(0, 63) + "0", false}, // the last character differs
        {"1" + key.substr(1), false},     // the first character differs
        {"", false},
        {std::string(64, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presented);
        // A mismatch in the first byte and one in the last are both refused, as are a prefix and a
        // key one byte longer.
        EXPECT_EQ(accessKeysMatch(c.presented, key), c.matches);
    }
    // A server without a key accepts nothing, not even nothing.
    EXPECT_FALSE(accessKeysMatch("", ""));
}
