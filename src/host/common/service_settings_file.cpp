/*
 * Reads the service's settings file into optional values, refusing the whole file at the first
 * mistake with a ServiceSettingsError. parseServiceSettings does the work on text;
 * readServiceSettingsFile only loads the file's bytes and passes its path as the origin used in
 * messages. parsePort is shared by the parser and any caller that needs the same digits-only rule.
 */
#include "host/common/service_settings_file.h"

#include "core/text/ascii.h"

#include <fstream>
#include <sstream>
#include <string_view>

namespace orvane::host {

namespace {

// The message reads "origin:line: problem", for example "/etc/orvane/orvane-serveurd.conf:3: bad
// port 70000".
[[noreturn]] void refuse(const std::string& origin, int line, const std::string& problem) {
    throw ServiceSettingsError(origin + ":" + std::to_string(line) + ": " + problem);
}

} // namespace

std::optional<std::uint16_t> parsePort(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned port = 0;
    for (const char c : text) {
        // Signs, spaces and any other non-digit make the text fail, so "+80" and "8 0" are not
        // ports.
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the value never overflows: "65536" reaches 65536 and is
        // refused, while leading zeros pass ("0080" gives 80).
        if (port > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(port);
}

ServiceSettings parseServiceSettings(const std::string& text, const std::string& origin) {
    ServiceSettings settings;
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    // Every line is counted, blank and comment lines included, so the reported number matches the
    // line in the file.
    while (std::getline(lines, raw)) {
        ++number;
        const std::string_view line = core::trimmed(raw, core::kAsciiWhitespace);
        // A '#' starts a comment only at the beginning of a line; after a value it is part of that
        // value.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Splits at the first '=', so a value may itself contain '='.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            refuse(origin, number, "expected name = value");
        }
        const std::string name(core::trimmed(line.substr(0, equals), core::kAsciiWhitespace));
        const std::string value(core::trimmed(line.substr(equals + 1), core::kAsciiWhitespace));
        if (value.empty()) {
            refuse(origin, number, name + " has no value");
        }
        if (name == "source-folder") {
            if (settings.sourceFolder) {
                refuse(origin, number, "source-folder is given twice");
            }
            std::filesystem::path folder(value);
            if (!folder.is_absolute()) {
                refuse(origin, number, "source-folder must be an absolute path: " + value);
            }
            settings.sourceFolder = folder;
        } else if (name == "port") {
            if (settings.port) {
                refuse(origin, number, "port is given twice");
            }
            settings.port = parsePort(value);
            if (!settings.port) {
                refuse(origin, number, "bad port " + value);
            }
        } else if (name == "restrict-access") {
            if (settings.restrictAccess) {
                refuse(origin, number, "restrict-access is given twice");
            }
            if (value != "yes" && value != "no") {
                refuse(origin, number, "restrict-access must be yes or no, not " + value);
            }
            settings.restrictAccess = value == "yes";
        } else {
            refuse(origin, number, "unknown setting " + name);
        }
    }
    return settings;
}

ServiceSettings readServiceSettingsFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ServiceSettingsError("cannot read the settings file " + path.string());
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Only a failed read is refused; an empty file yields settings with nothing set.
    if (file.bad()) {
        throw ServiceSettingsError("cannot read the settings file " + path.string());
    }
    return parseServiceSettings(text.str(), path.string());
}

} // namespace orvane::host
