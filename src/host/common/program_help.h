#pragma once
// The parts of `--version` and `--help` both programs share: the version line and where the
// per-user preferences and logs are kept, so that a technician can find them from the program itself.
#include <string>
#include <string_view>

namespace orvane::host {

// "<program> 1.2.0+5": the version shown in the window and reported by the statistics endpoint.
std::string programVersionLine(std::string_view program);

// The "files:" section of the help: preferences and log paths (XDG folders, ~ when unset).
std::string programFilesHelp();

} // namespace orvane::host
