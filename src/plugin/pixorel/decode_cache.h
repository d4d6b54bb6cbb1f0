#pragma once
// Keeps the last few decoded source pictures of the plug-in, so that the preview asked right after the
// thumbnail of the same photograph is made from the thumbnail's decode instead of decoding the file a
// second time (for a camera JPEG, decoding is most of the work, whatever the DCT scale). A decode is
// found again only for the same file in the same state: device, inode, size, modification time and
// inode change time all equal, so a file rewritten in between (even to the same size and with its
// modification time put back) is decoded afresh.
//
// Memory: each kept decode holds its reservation of the image workers' decode budget, at most
// kEntries are kept, and a job that needs more of the budget than is free first drops them all; while
// such a job waits, nothing new is kept (so a waiting job is never starved by cached pictures). A
// decode is handed out to one job at a time (taken out, not shared), so the budget's rule that a holder
// never waits still holds.
#include "core/async/memory_budget.h"
#include "core/fs/atomic_file.h"
#include "plugin/pixorel/decoded_source.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

struct stat;

namespace orvane::pixorel {

class DecodeCache {
public:
    static constexpr std::size_t kEntries = 2;
    // The size the application's largest derived picture (the preview) fits in: decodes are made at
    // least this large so that the preview following a thumbnail can use the thumbnail's decode.
    static constexpr std::int64_t kDefaultSharedDimension = 1920;

    struct Key {
        core::FileIdentity file;
        std::int64_t changedNanoseconds = 0;
        bool operator==(const Key&) const = default;
    };
    static Key keyOf(const struct stat& info);

    explicit DecodeCache(core::MemoryBudget& budget, std::int64_t sharedDimension = kDefaultSharedDimension);
    DecodeCache(const DecodeCache&) = delete;
    DecodeCache& operator=(const DecodeCache&) = delete;

    core::MemoryBudget& budget() const { return budget_; }
    // The maximum dimension a decode is made for at least.
    std::int64_t sharedDimension() const { return sharedDimension_; }

    // Takes out the kept decode of that file state that serves a job of maxDimension; nothing if none.
    // Decodes of the same file in an older state are dropped.
    std::optional<DecodedSource> take(const Key& key, std::int64_t maxDimension);
    // Keeps a decode for a later job (dropping the oldest beyond kEntries and any older decode of the
    // same file); dropped at once while a job waits for the budget.
    void keep(const Key& key, DecodedSource decoded);
    // Reserves from the budget like MemoryBudget::reserve, first dropping the kept decodes when the
    // budget has not enough free.
    std::optional<core::MemoryBudget::Reservation> reserve(std::size_t bytes);

    std::size_t size() const;

private:
    core::MemoryBudget& budget_;
    const std::int64_t sharedDimension_;
    mutable std::mutex mutex_;
    std::deque<std::pair<Key, DecodedSource>> entries_; // newest first
    int reserving_ = 0;
};

} // namespace orvane::pixorel
