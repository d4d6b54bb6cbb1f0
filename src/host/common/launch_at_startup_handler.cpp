/*
 * Answers a channel's launch-at-startup calls by reading, writing or removing a desktop entry in
 * an autostart folder. registerWith() routes each call to handleMethodCall(), which reads the
 * state with isEnabled() or changes it with setEnabled(). Enabling creates the folder and writes
 * entryText() atomically; disabling deletes the file. isEnabled() counts an existing entry as
 * enabled unless its [Desktop Entry] group sets Hidden to true.
 */
#include "host/common/launch_at_startup_handler.h"

#include "core/fs/atomic_file.h"
#include "core/text/ascii.h"

#include <QtGlobal>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace orvane::host {

namespace {

// The blanks around a desktop entry's lines, keys and values (a file written on Windows ends its lines
// with a carriage return).
constexpr std::string_view kEntryBlanks = " \t\r";

// The executable as one quoted argument of an Exec key. Inside the quotes ", `, $ and \ take a
// backslash, % is doubled, and the whole value then gets the string escapes of desktop files.
std::string execArgument(const std::string& path) {
    // First pass: quote the path and escape inside the quotes; for example, a/$b%c becomes
    // "a/\$b%%c".
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    // Second pass: every backslash is doubled, those added by the first pass too, so the example
    // is written out as "a/\\$b%%c".
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

} // namespace

LaunchAtStartupHandler::LaunchAtStartupHandler(std::filesystem::path executablePath,
                                               std::filesystem::path autostartFolder)
    : executablePath_(std::move(executablePath)), autostartFolder_(std::move(autostartFolder)) {}

std::filesystem::path LaunchAtStartupHandler::defaultAutostartFolder() {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && std::filesystem::path(configHome).is_absolute()) {
        return std::filesystem::path(configHome) / "autostart";
    }
    // Without HOME, the result is the relative path .config/autostart.
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config" / "autostart";
}

void LaunchAtStartupHandler::registerWith(core::BinaryMessenger& messenger, core::IExecutor& executor) {
    // Assigning replaces any earlier registration; the callback holds `this`.
    registration_ = core::ChannelRegistration(
        messenger, kChannelName, executor, [this](const core::MethodCall& call, core::MethodResult result) {
            handleMethodCall(call, std::move(result));
        });
}

void LaunchAtStartupHandler::handleMethodCall(const core::MethodCall& call, core::MethodResult result) {
    if (call.method == "launchAtStartupIsEnabled") {
        result.success(isEnabled());
        return;
    }
    if (call.method == "launchAtStartupSetEnabled") {
        const core::ValueMap* arguments = call.arguments.get<core::ValueMap>();
        // A missing map, a missing key or a value that is not a boolean changes nothing, yet the
        // call still answers success.
        if (arguments != nullptr) {
            auto it = arguments->find("setEnabledValue");
            if (it != arguments->end() && it->second.is<bool>()) {
                // This method answers no error; a failed change shows at the next "launchAtStartupIsEnabled".
                try {
                    setEnabled(*it->second.get<bool>());
                } catch (const std::exception& error) {
                    qWarning("launch_at_startup: %s", error.what());
                }
            }
        }
        result.success();
        return;
    }
    // Any other method name answers not-implemented.
    result.notImplemented();
}

bool LaunchAtStartupHandler::isEnabled() const {
    // A file that is missing or cannot be opened reads as disabled.
    std::ifstream in(entryPath());
    if (!in) {
        return false;
    }
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        // Each line is trimmed of spaces, tabs and carriage returns before any test.
        line = std::string(core::trimmed(line, kEntryBlanks));
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // Only keys in the [Desktop Entry] group count; any other group header turns counting
            // off until that header comes back.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (inMainGroup && equals != std::string::npos &&
            core::trimmed(std::string_view(line).substr(0, equals), kEntryBlanks) == "Hidden") {
            // The first Hidden key in the group decides: any value other than exactly "true" reads
            // as enabled, for example Hidden=false or Hidden=yes.
            return core::trimmed(std::string_view(line).substr(equals + 1), kEntryBlanks) != "true";
        }
    }
    // A readable entry with no Hidden key is enabled.
    return true;
}

void LaunchAtStartupHandler::setEnabled(bool enabled) {
    if (enabled) {
        // create_directories throws on failure, and handleMethodCall logs the error.
        std::filesystem::create_directories(autostartFolder_);
        core::writeFileAtomically(entryPath(), entryText());
        return;
    }
    std::error_code error;
    // Removing a file that is absent sets no error; any other failure is rethrown with the path.
    std::filesystem::remove(entryPath(), error);
    if (error) {
        throw std::filesystem::filesystem_error("cannot remove the autostart entry", entryPath(), error);
    }
}

// Only the Exec value is built from input; every other line is fixed text.
std::string LaunchAtStartupHandler::entryText() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane Serveur\n"
           "Comment=Serveur photo du cabinet\n"
           "Exec=" +
           execArgument(executablePath_.string()) +
           "\n"
           "Icon=orvane-serveur\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

} // namespace orvane::host
