/*
 * Checks that the text built from a WebSocketEventEntity through toJson and toJsonText stays valid
 * UTF-8 whatever bytes its mediaId holds. Well-formed text comes back unchanged, and ill-formed
 * sequences come back replaced, as the case names list.
 */
#include "features/api_server/domain/entities/entities.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

using namespace orvane;

TEST(EntitiesTest, JsonTextIsAlwaysValidUtf8AndLeavesWellFormedTextAsItIs) {
    struct Case {
        std::string name;
        std::string id;
        std::string expectedId;
    };
    const std::vector<Case> cases = {
        {"ascii", "IMG_1_1700000000000.jpg", "IMG_1_1700000000000.jpg"},
        {"accents and emoji", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xb7.jpg",
         "\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xb7.jpg"},
        {"latin-1", "\xe9t\xe9.jpg", "\xef\xbf\xbdt\xef\xbf\xbd.jpg"},
        {"truncated sequence at the end", "a\xe2\x82", "a\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80x", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api::WebSocketEventEntity event;
        event.type = "media_deleted";
        event.mediaId = c.id;
        const std::string text = api::toJsonText(event.toJson());
        // boost::json's parser refuses text that is not UTF-8, as strict clients do.
        boost::system::error_code ec;
        // The error-code overload reports a refused text through ec instead of throwing, so the
        // failure can print its message.
        auto parsed = boost::json::parse(text, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(parsed.at("mediaId").as_string(), c.expectedId);
    }
}
