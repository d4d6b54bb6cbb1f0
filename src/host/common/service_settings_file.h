#pragma once
// The settings file of the orvane-serveurd service (/etc/orvane/orvane-serveurd.conf in the package):
// the settings a technician changes, one `name = value` per line, `#` starting a comment line. The
// package marks it as a configuration file, so an upgrade keeps the technician's changes; the unit
// itself stays as the package ships it.
//
//   source-folder = /var/lib/orvane/Orvane
//   port = 32768
//   restrict-access = no
//
// A setting left out keeps the program's default. A mistake (an unknown name, a setting given twice,
// a relative folder, a bad port, a value other than yes or no) is refused with the file and the line,
// so that the service does not start on a setting it misread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvane::host {

struct ServiceSettings {
    std::optional<std::filesystem::path> sourceFolder;
    std::optional<std::uint16_t> port;
    std::optional<bool> restrictAccess;
};

// A settings file that cannot be read or that holds a mistake; what() names the file and the line.
class ServiceSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings in `text`; `origin` names the file in the errors.
ServiceSettings parseServiceSettings(const std::string& text, const std::string& origin);

// The settings in the file at `path`.
ServiceSettings readServiceSettingsFile(const std::filesystem::path& path);

// The port in `text` ("0" to "65535", digits only), nothing when it is not one.
std::optional<std::uint16_t> parsePort(const std::string& text);

} // namespace orvane::host
