/*
 * Entries sit in a list with the most recent at the front, and a map from path to list node finds
 * them. kept_ is the sum of the kept content sizes. Every hit costs one stat, which must match the
 * kept identity or the entry is dropped. A miss opens and reads the file through a handle, then
 * keeps the content if it fits the limits.
 */
#include "core/fs/file_content_cache.h"

namespace orvane::core {

FileContentCache::FileContentCache(std::size_t budget, std::size_t largestEntry)
    : budget_(budget), largestEntry_(largestEntry) {}

// A hit returns a copy of the kept string, not the shared one.
std::optional<std::string> FileContentCache::read(const std::string& path) {
    if (const Entry* entry = _fresh(path)) {
        return *entry->content;
    }
    FileIdentity identity;
    auto content = readRegularFile(std::filesystem::path(path), &identity);
    // A file whose size changed while it was read is given as read, but not kept.
    if (content && static_cast<std::int64_t>(content->size()) == identity.size) {
        _keep(path, identity, std::make_shared<const std::string>(*content));
    }
    return content;
}

std::optional<FileHandle> FileContentCache::open(const std::string& path, std::size_t largestInMemory) {
    // A kept entry larger than largestInMemory is not used; the file is opened again so it can be
    // sent from the descriptor.
    if (const Entry* entry = _fresh(path); entry && entry->content->size() <= largestInMemory) {
        return FileHandle{entry->identity, nullptr, entry->content};
    }
    auto handle = openRegularFile(std::filesystem::path(path));
    // Files over any limit come back as the open descriptor, unread.
    if (!handle || handle->size() > largestEntry_ || handle->size() > budget_ ||
        handle->size() > largestInMemory) {
        return handle;
    }
    // readContent reads only the size seen at open; a shorter result means the file shrank.
    auto content = std::make_shared<const std::string>(readContent(*handle));
    // A file whose size changed while it was read is answered from the descriptor, and not kept.
    if (content->size() != handle->size()) {
        return handle;
    }
    _keep(path, handle->identity, content);
    return FileHandle{handle->identity, nullptr, std::move(content)};
}

const FileContentCache::Entry* FileContentCache::_fresh(const std::string& path) {
    auto known = byPath_.find(path);
    if (known == byPath_.end()) {
        return nullptr;
    }
    // When the file is gone or is no longer regular, regularFileIdentity gives nothing, which
    // differs from any kept identity, so the entry is forgotten.
    if (regularFileIdentity(path) == known->second->identity) {
        // splice moves the node to the front without invalidating the iterator stored in byPath_.
        entries_.splice(entries_.begin(), entries_, known->second);
        return &*known->second;
    }
    _forget(path);
    return nullptr;
}

bool FileContentCache::holds(const std::string& path) const {
    return byPath_.contains(path);
}

void FileContentCache::_forget(const std::string& path) {
    auto known = byPath_.find(path);
    if (known == byPath_.end()) {
        return;
    }
    // The size is subtracted before erase, because erase frees the content it is read from.
    kept_ -= known->second->content->size();
    entries_.erase(known->second);
    byPath_.erase(known);
}

void FileContentCache::_keep(std::string path, const FileIdentity& identity,
                             std::shared_ptr<const std::string> content) {
    const std::size_t size = content->size();
    // Oversized content is refused before eviction, so no kept entries are dropped for nothing.
    if (size > largestEntry_ || size > budget_) {
        return;
    }
    // Evicts from the back, least recently used first. For example, with a budget of 100, 90 bytes
    // kept and 30 new, entries go until at most 70 remain.
    while (kept_ + size > budget_ && !entries_.empty()) {
        _forget(entries_.back().path);
    }
    entries_.push_front(Entry{path, identity, std::move(content)});
    byPath_.emplace(std::move(path), entries_.begin());
    kept_ += size;
}

} // namespace orvane::core
