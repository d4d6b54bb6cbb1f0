/*
 * Parses an appcast feed with QXmlStreamReader and picks its newest item. Versions are compared by
 * splitting them into runs of digits and runs of letters. compareVersions compares numeric runs by
 * value without converting them to integers, and letter runs as text. compareItems and isNewer
 * apply it first to displayVersion and then to the build number. newestItem collects each
 * top-level item's fields and, when the item closes, fills missing versions from the enclosure's
 * Sparkle attributes, keeping the greatest item seen.
 */
#include "plugin/updater/appcast_reader.h"

#include <QXmlStreamReader>

#include <cctype>
#include <stdexcept>
#include <vector>

namespace orvane::updater {

namespace {

constexpr const char* kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

// One run of a version string; numeric is true for a run of digits and false for a run of letters.
struct Token {
    bool numeric;
    std::string text;
};

// Splits a version into maximal digit and letter runs; for example "1.10b2" gives 1, 10, b, 2.
std::vector<Token> tokenize(std::string_view version) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < version.size()) {
        // The cast to unsigned char keeps std::isdigit and std::isalpha defined for bytes above
        // 127.
        const unsigned char c = static_cast<unsigned char>(version[i]);
        if (std::isdigit(c)) {
            std::size_t j = i;
            while (j < version.size() && std::isdigit(static_cast<unsigned char>(version[j]))) {
                ++j;
            }
            tokens.push_back({true, std::string(version.substr(i, j - i))});
            i = j;
        } else if (std::isalpha(c)) {
            std::size_t j = i;
            while (j < version.size() && std::isalpha(static_cast<unsigned char>(version[j]))) {
                ++j;
            }
            tokens.push_back({false, std::string(version.substr(i, j - i))});
            i = j;
        } else {
            // Every other character is dropped, so "1.0", "1-0" and "1 0" tokenize the same.
            ++i; // separators
        }
    }
    return tokens;
}

// Compares digit strings of any length without overflow.
int compareNumbers(const std::string& a, const std::string& b) {
    // Leading zeros are removed; an all-zero run becomes empty, so "000" and "0" compare equal.
    const auto strip = [](const std::string& s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string::npos ? std::string() : s.substr(first);
    };
    const std::string x = strip(a);
    const std::string y = strip(b);
    // After stripping, the longer digit string is the bigger number: "10" beats "9" although '1' <
    // '9'.
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    // At equal length, character order is numeric order.
    return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

// Item order: by the version people read, then by the build number.
int compareItems(const AppcastItem& a, const AppcastItem& b) {
    const int byDisplay = AppcastReader::compareVersions(a.displayVersion(), b.displayVersion());
    if (byDisplay != 0) {
        return byDisplay;
    }
    return AppcastReader::compareVersions(a.version, b.version);
}

// Matches by namespace URI rather than prefix, so any prefix bound to Sparkle's namespace works;
// an absent attribute gives an empty string.
QString sparkleAttribute(const QXmlStreamAttributes& attributes, const char* name) {
    for (const auto& attribute : attributes) {
        if (attribute.namespaceUri() == QLatin1String(kSparkleNamespace) &&
            attribute.name() == QLatin1String(name)) {
            return attribute.value().toString();
        }
    }
    return {};
}

} // namespace

// Walks both token lists side by side until one side decides, and runs past the shorter list to
// judge the leftover tokens.
int AppcastReader::compareVersions(std::string_view a, std::string_view b) {
    const auto left = tokenize(a);
    const auto right = tokenize(b);
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Token* l = i < left.size() ? &left[i] : nullptr;
        const Token* r = i < right.size() ? &right[i] : nullptr;
        if (l && r) {
            if (l->numeric && r->numeric) {
                if (int c = compareNumbers(l->text, r->text); c != 0) {
                    return c;
                }
            } else if (l->numeric != r->numeric) {
                // "1.0.1" > "1.0b1": a number beats a pre-release mark.
                return l->numeric ? 1 : -1;
            } else if (int c = l->text.compare(r->text); c != 0) {
                // Letter runs compare byte by byte and case-sensitively: "b" > "a", and "B" < "a".
                return c < 0 ? -1 : 1;
            }
            continue;
        }
        // One side has ended: extra zeros change nothing, an extra number is newer, an extra letter
        // part is a pre-release of the shorter version.
        const Token* extra = l ? l : r;
        // sign is +1 when the left version is the longer one, so leftover tokens are judged from
        // the left side's point of view.
        const int sign = l ? 1 : -1;
        if (extra->numeric) {
            // A leftover zero lets the loop go on: "1.0" vs "1.0.0" gives 0, while "1.0" vs
            // "1.0.1" gives -1.
            if (compareNumbers(extra->text, "0") != 0) {
                return sign;
            }
        } else {
            // A leftover letter run makes the longer version older: "1.0b1" vs "1.0" gives -1.
            return -sign;
        }
    }
    return 0;
}

bool AppcastReader::isNewer(const AppcastItem& item, const std::string& currentVersion,
                            const std::string& currentBuild) {
    const int byVersion = compareVersions(item.displayVersion(), currentVersion);
    if (byVersion != 0) {
        // When the display versions differ, the build number is not consulted.
        return byVersion > 0;
    }
    // Same version: a feed that names a build number may still hold a newer build.
    return !item.shortVersion.empty() && !item.version.empty() &&
           compareVersions(item.version, currentBuild) > 0;
}

std::optional<AppcastItem> AppcastReader::newestItem(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    std::optional<AppcastItem> newest;
    // Engaged only between an item's start and end tags, so elements outside any item are skipped.
    std::optional<AppcastItem> item;
    QString enclosureVersion;
    QString enclosureShortVersion;

    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const bool sparkle = reader.namespaceUri() == QLatin1String(kSparkleNamespace);
            // Only an un-namespaced item starts a new entry; a second item start inside an open
            // one discards what was read so far.
            if (name == QLatin1String("item") && reader.namespaceUri().isEmpty()) {
                item.emplace();
                enclosureVersion.clear();
                enclosureShortVersion.clear();
            } else if (!item) {
                continue;
            } else if (sparkle && name == QLatin1String("version")) {
                // readElementText consumes the element up to its end tag, so the loop never sees
                // that end tag.
                item->version = reader.readElementText().trimmed().toStdString();
            } else if (sparkle && name == QLatin1String("shortVersionString")) {
                item->shortVersion = reader.readElementText().trimmed().toStdString();
            } else if (!sparkle && name == QLatin1String("title")) {
                item->title = reader.readElementText().trimmed().toStdString();
            } else if (!sparkle && name == QLatin1String("link")) {
                // Only the first link element is kept, but an enclosure URL replaces it whichever
                // comes first.
                if (item->link.empty()) {
                    item->link = reader.readElementText().trimmed().toStdString();
                }
            } else if (!sparkle && name == QLatin1String("enclosure")) {
                const auto attributes = reader.attributes();
                const QString url = attributes.value(QLatin1String("url")).toString();
                if (!url.isEmpty()) {
                    item->link = url.toStdString();
                }
                // The attributes are held until the item ends, so the elements win whichever order
                // they appear in.
                enclosureVersion = sparkleAttribute(attributes, "version");
                enclosureShortVersion = sparkleAttribute(attributes, "shortVersionString");
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
            // Elements win over the enclosure's attributes.
            if (item->version.empty()) {
                item->version = enclosureVersion.toStdString();
            }
            if (item->shortVersion.empty()) {
                item->shortVersion = enclosureShortVersion.toStdString();
            }
            // Items with no version at all are dropped; on a tie the earlier item stays, because
            // the test is strictly greater.
            if (!item->displayVersion().empty() && (!newest || compareItems(*item, *newest) > 0)) {
                newest = std::move(item);
            }
            // Resets the moved-from optional so that the next elements are ignored until the next
            // item starts.
            item.reset();
        }
    }
    // On an XML error the reader stops early and everything collected so far is discarded.
    if (reader.hasError()) {
        throw std::runtime_error("Unreadable appcast: " + reader.errorString().toStdString());
    }
    return newest;
}

} // namespace orvane::updater
