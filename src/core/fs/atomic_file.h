#pragma once
// Crash-safe file writes: the content goes to a hidden temporary file in the same folder
// (".orvane.<12 random hex digits>.tmp", which no listing takes), is flushed to disk, renamed over the
// real name, and the folder is synced. A crash leaves either the old file or the new one, never half
// of one (and perhaps a temporary file, which isTemporaryFileName recognises). Also the whole-file
// reads that go with them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::core {

inline constexpr std::string_view kTemporaryPrefix = ".orvane.";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// Every temporary name has this length, whatever the name written: a name that fits its folder can
// always be written.
inline constexpr std::size_t kTemporaryNameLength = kTemporaryPrefix.size() + 12 + kTemporarySuffix.size();

// Throws std::system_error, whose text carries the system's reason ("No space left on device"), on
// failure; the temporary file is removed then.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

// Whether `name` is a temporary name of the writes above: ".<anything>.<12 hex digits>.tmp", which also
// takes the names earlier versions used (".<name written>.<12 hex digits>.tmp").
bool isTemporaryFileName(std::string_view name);

// The whole content of a file; throws std::system_error on failure.
std::string readWholeFile(const std::filesystem::path& path);

// What tells one file from another at the same path: a file replaced by the writes above has a new
// inode; one rewritten in place has another size or modification time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (links followed); nothing when no regular file is there
// or it cannot be looked at.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path);
// The same for a path held as text (its native form), with no path object built on the way.
std::optional<FileIdentity> regularFileIdentity(const std::string& path);

// The whole content of the regular file at `path` (links followed); nothing when no regular file is
// there (no such name, a missing folder on the way, a folder or a device). Throws std::system_error on
// other failures, such as a refused permission. One open instead of a look and then an open. When
// `identity` is given, it receives the identity of the file as opened.
std::optional<std::string> readRegularFile(const std::filesystem::path& path,
                                           FileIdentity* identity = nullptr);

} // namespace orvane::core
