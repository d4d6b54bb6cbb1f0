#pragma once
// Mutual exclusion between coroutines of one loop, one lock per key (for example a folder path): a
// coroutine that asks for a held key waits, without blocking the loop, until every earlier holder
// and waiter of that key is done. Keys nobody holds cost nothing. Used only from its loop. Guards
// may outlive the mutex (a suspended coroutine destroyed with its loop): they then release nothing.
// It is the exclusive half of KeyedSharedMutex, for keys that are never shared.
#include "core/async/keyed_shared_mutex.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace orvane::core {

class KeyedAsyncMutex {
public:
    // Holds one key until destroyed (or moved from); then the next waiter of that key resumes.
    using Guard = KeyedSharedMutex::Guard;

    // Completes once this coroutine holds `key`; waiters are served first come, first served.
    boost::asio::awaitable<Guard> lock(std::string key) { return keys_.lockExclusive(std::move(key)); }
    bool isLocked(const std::string& key) const { return keys_.isHeldExclusively(key); }

private:
    KeyedSharedMutex keys_;
};

} // namespace orvane::core
