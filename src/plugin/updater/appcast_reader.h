#pragma once
// Reads an appcast feed (RSS 2.0 with Sparkle's namespace) and tells whether its newest item is newer
// than the running program.
#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::updater {

// One release of the feed.
struct AppcastItem {
    std::string title;
    // sparkle:version, the build number (or the whole version when the feed gives only this one).
    std::string version;
    // sparkle:shortVersionString, the version shown to people ("1.2.0").
    std::string shortVersion;
    // Where the release can be fetched: the enclosure's url, else the item's link.
    std::string link;

    // The version people read: the short version when present, else the version.
    const std::string& displayVersion() const { return shortVersion.empty() ? version : shortVersion; }
};

class AppcastReader {
public:
    // The newest item that carries a version; nothing when there is none. Throws std::runtime_error
    // when the text is not well-formed XML.
    static std::optional<AppcastItem> newestItem(const QByteArray& xml);

    // Negative, zero or positive as `a` is older than, the same as or newer than `b`. Numbers compare
    // as numbers ("1.10" > "1.9"), missing numbers count as 0 ("1.0" == "1.0.0"), and a letter part
    // marks a pre-release ("1.0b1" < "1.0").
    static int compareVersions(std::string_view a, std::string_view b);

    // Whether the item is newer than the running version and build number ("1.0.0" and "1").
    static bool isNewer(const AppcastItem& item, const std::string& currentVersion,
                        const std::string& currentBuild);
};

} // namespace orvane::updater
