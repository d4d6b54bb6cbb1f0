#pragma once
// Crash-safe file writes: the content goes to a hidden temporary file in the same folder
// (".<name>.<random>.tmp", which no listing takes), is flushed to disk, renamed over the real name,
// and the folder is synced. A crash leaves either the old file or the new one, never half of one.
#include <filesystem>
#include <string_view>

namespace orvane::core {

// Throws std::system_error on failure; the temporary file is removed then.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

// The whole content of a file; throws std::system_error on failure.
std::string readWholeFile(const std::filesystem::path& path);

} // namespace orvane::core
