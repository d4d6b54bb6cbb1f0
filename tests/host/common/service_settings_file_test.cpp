/*
 * Checks the parser of the service settings text, which takes the text plus a file name used in
 * messages. It fills optional sourceFolder, port and restrictAccess. A mistake throws
 * ServiceSettingsError worded "file:line: message". parsePort is the port check it uses, returning
 * nullopt when a value is refused.
 */
#include "host/common/service_settings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvane::host::parsePort;
using orvane::host::parseServiceSettings;
using orvane::host::ServiceSettingsError;

// Lines starting with # are skipped, as are blank lines. Blanks, tabs and a trailing \r around
// names and values are trimmed, so the commented "port = 1" does not clash with 8080.
TEST(ServiceSettingsFileTest, ReadsTheSettingsAroundCommentsAndBlanks) {
    const auto settings = parseServiceSettings("# Orvane\n\n  source-folder =  /mnt/disque/Photos \n"
                                               "\tport=8080\r\nrestrict-access = yes\n# port = 1\n",
                                               "f");
    EXPECT_EQ(settings.sourceFolder, std::filesystem::path("/mnt/disque/Photos"));
    EXPECT_EQ(settings.port, 8080);
    EXPECT_EQ(settings.restrictAccess, true);

    // With nothing set, all three fields stay empty, and "no" gives false rather than empty.
    const auto none = parseServiceSettings("# nothing set\n", "f");
    EXPECT_FALSE(none.sourceFolder || none.port || none.restrictAccess);
    EXPECT_EQ(parseServiceSettings("restrict-access = no", "f").restrictAccess, false);
    // A folder name may hold blanks and "=".
    EXPECT_EQ(parseServiceSettings("source-folder = /srv/Photos cabinet=2\n", "f").sourceFolder,
              std::filesystem::path("/srv/Photos cabinet=2"));
}

TEST(ServiceSettingsFileTest, AMistakeIsRefusedWithItsFileAndLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"colour = blue", "conf:1: unknown setting colour"},
        {"\nport 32768", "conf:2: expected name = value"},
        {"port =", "conf:1: port has no value"},
        {"port = 65536", "conf:1: bad port 65536"},
        {"port = -1", "conf:1: bad port -1"},
        {"port = 80x", "conf:1: bad port 80x"},
        {"port = 1\nport = 1", "conf:2: port is given twice"},
        {"source-folder = Orvane", "conf:1: source-folder must be an absolute path: Orvane"},
        {"restrict-access = Yes", "conf:1: restrict-access must be yes or no, not Yes"},
        {"Port = 80", "conf:1: unknown setting Port"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            parseServiceSettings(text, "conf");
            ADD_FAILURE() << "accepted";
        } catch (const ServiceSettingsError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

// Only plain digits up to 65535 are accepted, and leading zeros are allowed, so "032768" is 32768.
// Empty text, a sign, a blank, letters, too many digits and overflow all give nullopt.
TEST(ServiceSettingsFileTest, PortsAreDigitsUpTo65535) {
    EXPECT_EQ(parsePort("0"), 0);
    EXPECT_EQ(parsePort("65535"), 65535);
    EXPECT_EQ(parsePort("032768"), 32768);
    for (const char* bad : {"", "65536", "+80", " 80", "8o", "123456", "99999999999999999999"}) {
        EXPECT_EQ(parsePort(bad), std::nullopt) << bad;
    }
}

} // namespace
