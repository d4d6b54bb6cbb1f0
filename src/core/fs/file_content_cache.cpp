#include "core/fs/file_content_cache.h"

namespace orvane::core {

FileContentCache::FileContentCache(std::size_t budget, std::size_t largestEntry)
    : budget_(budget), largestEntry_(largestEntry) {}

std::optional<std::string> FileContentCache::read(const std::filesystem::path& path) {
    std::string key = path.string();
    auto known = byPath_.find(key);
    if (known != byPath_.end()) {
        if (regularFileIdentity(path) == known->second->identity) {
            entries_.splice(entries_.begin(), entries_, known->second);
            return known->second->content;
        }
        _forget(key);
    }
    FileIdentity identity;
    auto content = readRegularFile(path, &identity);
    // A file whose size changed while it was read is given as read, but not kept.
    if (content && static_cast<std::int64_t>(content->size()) == identity.size) {
        _keep(std::move(key), identity, *content);
    }
    return content;
}

bool FileContentCache::holds(const std::filesystem::path& path) const {
    return byPath_.contains(path.string());
}

void FileContentCache::_forget(const std::string& path) {
    auto known = byPath_.find(path);
    if (known == byPath_.end()) {
        return;
    }
    kept_ -= known->second->content.size();
    entries_.erase(known->second);
    byPath_.erase(known);
}

void FileContentCache::_keep(std::string path, const FileIdentity& identity, const std::string& content) {
    if (content.size() > largestEntry_ || content.size() > budget_) {
        return;
    }
    while (kept_ + content.size() > budget_ && !entries_.empty()) {
        _forget(entries_.back().path);
    }
    entries_.push_front(Entry{path, identity, content});
    byPath_.emplace(std::move(path), entries_.begin());
    kept_ += content.size();
}

} // namespace orvane::core
