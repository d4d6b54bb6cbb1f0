#include "core/fs/safe_paths.h"

namespace orvane::core {

bool isSingleFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool isInside(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto base = std::filesystem::absolute(root).lexically_normal();
    auto target = std::filesystem::absolute(path).lexically_normal();
    auto rel = target.lexically_relative(base);
    if (rel.empty()) {
        return false;
    }
    auto first = rel.begin();
    return first == rel.end() || *first != "..";
}

std::optional<std::filesystem::path> rootedChild(const std::filesystem::path& root, std::string_view name) {
    if (!isSingleFileName(name)) {
        return std::nullopt;
    }
    // One component that is neither "." nor ".." and holds no separator names a direct child of `root`
    // whatever `root` is: no normalising needed (this runs several times for every media request).
    return root / std::filesystem::path(name);
}

std::optional<std::string> rootedChildText(const std::filesystem::path& root, std::string_view name) {
    if (!isSingleFileName(name)) {
        return std::nullopt;
    }
    const auto& base = root.native();
    std::string path;
    path.reserve(base.size() + 1 + name.size());
    path += base;
    if (!base.empty() && base.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

} // namespace orvane::core
