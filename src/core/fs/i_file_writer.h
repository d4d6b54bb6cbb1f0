#pragma once
// How the repositories write a data file whole, or put one written elsewhere in place. The program writes
// crash-safely (AtomicFileWriter); tests put a writer there that fails the way a full disk does, which no
// test machine can be made to be everywhere.
#include <filesystem>
#include <string_view>

namespace orvane::core {

class TemporaryFile;

class IFileWriter {
public:
    virtual ~IFileWriter() = default;
    // Replaces the whole file at `path` with `content`, or leaves it as it was. Called from any thread.
    // Throws std::system_error carrying the system's reason on failure.
    virtual void writeFile(const std::filesystem::path& path, std::string_view content) const = 0;
    // Commits `file` (written while it arrived) under `target`: see TemporaryFile::commitAs. Called
    // from any thread. Throws std::system_error; the temporary file then stays, and goes with `file`.
    virtual void commitFile(TemporaryFile& file, const std::filesystem::path& target) const = 0;
};

} // namespace orvane::core
