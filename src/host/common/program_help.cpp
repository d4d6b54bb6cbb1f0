#include "host/common/program_help.h"

#include "core/services/version_service.h"

namespace orvane::host {

std::string programVersionLine(std::string_view program) {
    return std::string(program) + " " + core::VersionService::create().version();
}

std::string programFilesHelp() {
    // Qt's per-user folders for the organisation "Orvane" and the application "Orvane Serveur".
    return "files:\n"
           "  preferences  $XDG_CONFIG_HOME/Orvane/Orvane Serveur.conf (~/.config when unset)\n"
           "  logs         $XDG_DATA_HOME/Orvane/Orvane Serveur/logs/main.log (~/.local/share when unset);\n"
           "               older logs are kept beside it\n";
}

} // namespace orvane::host
