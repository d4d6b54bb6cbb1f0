/*
 * Exercises AppcastReader on Sparkle-style RSS feeds. newestItem picks the item with the highest
 * version wherever it stands in the feed. It takes versions from sparkle elements or from
 * enclosure attributes, and the link from the enclosure URL. It yields nothing when no item is
 * versioned and throws std::runtime_error on malformed XML. compareVersions and isNewer are
 * checked directly with hand-picked versions.
 */
#include "plugin/updater/appcast_reader.h"

#include <gtest/gtest.h>

#include <stdexcept>

using orvane::updater::AppcastItem;
using orvane::updater::AppcastReader;

namespace {

// The items are out of order: the newest, 1.10.0, sits between 1.2.0 and 1.9.3 and gives its
// versions only as enclosure attributes, while 1.9.3 has no enclosure at all.
const QByteArray kFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Orvane Serveur</title>
    <link>https://example.com/channel</link>
    <item>
      <title>1.2.0</title>
      <sparkle:version>12</sparkle:version>
      <sparkle:shortVersionString>1.2.0</sparkle:shortVersionString>
      <link>https://example.com/notes/1.2.0</link>
      <enclosure url="https://example.com/Orvane-1.2.0.zip" length="10" type="application/octet-stream"/>
    </item>
    <item>
      <title>1.10.0</title>
      <enclosure url="https://example.com/Orvane-1.10.0.zip" sparkle:version="20" sparkle:shortVersionString="1.10.0"/>
    </item>
    <item>
      <title>1.9.3</title>
      <sparkle:version>19</sparkle:version>
      <sparkle:shortVersionString>1.9.3</sparkle:shortVersionString>
      <link>https://example.com/notes/1.9.3</link>
    </item>
  </channel>
</rss>)";

// As text, "1.9.3" would rank above "1.10.0", so the expected title shows that the parts are
// compared as numbers.
TEST(AppcastReaderTest, TheNewestItemIsTheHighestVersionWhereverItStands) {
    const auto item = AppcastReader::newestItem(kFeed);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->title, "1.10.0");
    EXPECT_EQ(item->shortVersion, "1.10.0");
    EXPECT_EQ(item->version, "20");
    // The item has no link element, so the link comes from the enclosure URL.
    EXPECT_EQ(item->link, "https://example.com/Orvane-1.10.0.zip");
}

TEST(AppcastReaderTest, ElementsAndTheEnclosureGiveVersionAndLink) {
    const QByteArray feed =
        R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
      <item><sparkle:version>7</sparkle:version><sparkle:shortVersionString>2.0</sparkle:shortVersionString>
        <enclosure url="https://example.com/a.zip" sparkle:version="6" sparkle:shortVersionString="1.9"/></item>
    </channel></rss>)";
    const auto item = AppcastReader::newestItem(feed);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->version, "7") << "elements win over the enclosure";
    EXPECT_EQ(item->shortVersion, "2.0");
    EXPECT_EQ(item->link, "https://example.com/a.zip");
}

TEST(AppcastReaderTest, AFeedWithoutVersionedItemsHasNoNewestItem) {
    // A channel with no item and an item with no version both give an empty result rather than an
    // error.
    EXPECT_FALSE(AppcastReader::newestItem("<rss><channel><title>x</title></channel></rss>").has_value());
    EXPECT_FALSE(
        AppcastReader::newestItem("<rss><channel><item><title>x</title></item></channel></rss>").has_value());
}

TEST(AppcastReaderTest, BrokenXmlIsAnError) {
    EXPECT_THROW(AppcastReader::newestItem("<rss><channel><item>"), std::runtime_error);
    EXPECT_THROW(AppcastReader::newestItem("not xml at all"), std::runtime_error);
}

// Each pair is checked both ways, and the swapped call expects the opposite sign. 1.0 equals
// 1.0.0, so missing parts count as zero. 1.0b1 is below 1.0 and 1.0b2 is above 1.0b1. 2 is below
// 10. A twenty-digit part, beyond a 64-bit integer, still compares above 1.
TEST(AppcastReaderTest, VersionsCompareByTheirParts) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    for (const Case& c :
         {Case{"1.10", "1.9", 1}, Case{"1.0", "1.0.0", 0}, Case{"1.0.1", "1.0", 1}, Case{"1.0b1", "1.0", -1},
          Case{"1.0b2", "1.0b1", 1}, Case{"2", "10", -1}, Case{"1.0.0", "1.0.0", 0},
          Case{"99999999999999999999", "1", 1}, Case{"1.0.1", "1.0b1", 1}}) {
        EXPECT_EQ(AppcastReader::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(AppcastReader::compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(AppcastReaderTest, ANewerBuildOfTheSameVersionIsNewer) {
    AppcastItem item{"", "5", "1.0.0", ""};
    // The item is 1.0.0 build 5: a running build 4 of the same release is older and build 5 is
    // not. A running 1.0.1 wins despite its lower build 1, so the short version decides before the
    // build.
    EXPECT_TRUE(AppcastReader::isNewer(item, "1.0.0", "4"));
    EXPECT_FALSE(AppcastReader::isNewer(item, "1.0.0", "5"));
    EXPECT_FALSE(AppcastReader::isNewer(item, "1.0.1", "1"));
    // With no short version, the item's 1.1.0 is still newer than the running 1.0.0, although the
    // running build 9 would be higher as a plain number.
    EXPECT_TRUE(AppcastReader::isNewer(AppcastItem{"", "1.1.0", "", ""}, "1.0.0", "9"));
}

} // namespace
