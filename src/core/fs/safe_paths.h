#pragma once
// Building paths from identifiers that come from requests. An identifier names something only when it
// is a single file name: not empty, not "." or "..", without "/" or NUL. A joined path is refused when
// it would leave its root (the way a rooted() helper guards a synced folder).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::core {

// Whether `name` can be one path component inside a folder.
bool isSingleFileName(std::string_view name);

// `root` joined with `name`, or nothing when `name` is not a single file name (which is what keeps the
// result inside `root`).
std::optional<std::filesystem::path> rootedChild(const std::filesystem::path& root, std::string_view name);

// The same join as text, for paths built many times a second: `root`'s native form, "/", `name`.
std::optional<std::string> rootedChildText(const std::filesystem::path& root, std::string_view name);

// Whether `path`, made absolute and normalised lexically, lies inside `root` (or is `root`).
bool isInside(const std::filesystem::path& root, const std::filesystem::path& path);

} // namespace orvane::core
