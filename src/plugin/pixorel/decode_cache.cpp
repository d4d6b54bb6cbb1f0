/*
 * Keeps up to two decoded pictures, newest first, under one mutex: take hands one out to a job,
 * keep stores one afterwards, and reserve drops them all when the budget is short. A counter of
 * reservations under way stops keep from storing meanwhile. Removed entries are moved to a local
 * deque declared before the lock, so they are freed after unlocking.
 */
#include "plugin/pixorel/decode_cache.h"

#include "core/fs/file_handle.h"

#include <algorithm>
#include <sys/stat.h>

namespace orvane::pixorel {

DecodeCache::Key DecodeCache::keyOf(const struct stat& info) {
    // The change time is counted in nanoseconds: 10 s and 5 ns give 10000000005.
    return Key{core::fileIdentityOf(info),
               static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

DecodeCache::DecodeCache(core::MemoryBudget& budget, std::int64_t sharedDimension)
    : budget_(budget), sharedDimension_(sharedDimension) {}

namespace {

// This compares device and inode only, so an entry for the same file in another state matches here
// but not by ==.
bool sameFile(const DecodeCache::Key& a, const DecodeCache::Key& b) {
    return a.file.device == b.file.device && a.file.inode == b.file.inode;
}

} // namespace

std::optional<DecodedSource> DecodeCache::take(const Key& key, std::int64_t maxDimension) {
    std::deque<std::pair<Key, DecodedSource>> dropped;
    std::lock_guard lock(mutex_);
    std::optional<DecodedSource> found;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // A decode made for 1920 serves jobs of 400 or 1920 but not one of 4000; a too-small
        // decode of the same state stays in the cache.
        if (!found && it->first == key && it->second.madeForDimension >= maxDimension) {
            found = std::move(it->second);
            it = entries_.erase(it);
        } else if (sameFile(it->first, key) && !(it->first == key)) {
            // The file has changed since: its old decode will never be asked for again.
            dropped.push_back(std::move(*it));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

void DecodeCache::keep(const Key& key, DecodedSource decoded) {
    // Dropped pictures are freed after the lock is let go.
    std::deque<std::pair<Key, DecodedSource>> dropped;
    std::lock_guard lock(mutex_);
    if (reserving_ > 0) {
        return;
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (sameFile(it->first, key)) {
            dropped.push_back(std::move(*it));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    entries_.emplace_front(key, std::move(decoded));
    while (entries_.size() > kEntries) {
        dropped.push_back(std::move(entries_.back()));
        entries_.pop_back();
    }
}

std::optional<core::MemoryBudget::Reservation> DecodeCache::reserve(std::size_t bytes) {
    {
        std::deque<std::pair<Key, DecodedSource>> dropped;
        std::lock_guard lock(mutex_);
        ++reserving_;
        if (budget_.available() < bytes) {
            // The entries are emptied here and freed when this scope ends, so their reservations
            // are given back before budget_.reserve runs.
            dropped.swap(entries_);
        }
    }
    std::optional<core::MemoryBudget::Reservation> reservation;
    try {
        reservation = budget_.reserve(bytes);
    } catch (...) {
        std::lock_guard lock(mutex_);
        --reserving_;
        throw;
    }
    std::lock_guard lock(mutex_);
    --reserving_;
    return reservation;
}

std::size_t DecodeCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace orvane::pixorel
