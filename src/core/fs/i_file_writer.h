#pragma once
// How the repositories write a data file whole. The program writes crash-safely (AtomicFileWriter);
// tests put a writer there that fails the way a full disk does, which no test machine can be made to
// be everywhere.
#include <filesystem>
#include <string_view>

namespace orvane::core {

class IFileWriter {
public:
    virtual ~IFileWriter() = default;
    // Replaces the whole file at `path` with `content`, or leaves it as it was. Called from any thread.
    // Throws std::system_error carrying the system's reason on failure.
    virtual void writeFile(const std::filesystem::path& path, std::string_view content) const = 0;
};

} // namespace orvane::core
