#pragma once
// Shared and exclusive holds between coroutines of one loop, one lock per key (for example a patient):
// any number of shared holders at once, or one exclusive holder alone. A coroutine that asks for a
// hold it cannot have yet waits, without blocking the loop, and holds are given in arrival order: a
// waiting exclusive holder is served before shared holders that came after it, so that a stream of
// shared holds never starves it. Keys nobody holds cost nothing. Used only from its loop. A shared
// holder must not ask for the same key again (an exclusive waiter between the two would wait for the
// first hold, and the second for the waiter). Guards may outlive the mutex (a suspended coroutine
// destroyed with its loop): they then release nothing.
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace orvane::core {

class KeyedSharedMutex {
    struct State;

public:
    // Holds one key, shared or alone, until destroyed (or moved from); then waiters may resume.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        friend class KeyedSharedMutex;
        Guard(std::weak_ptr<State> state, std::string key, bool exclusive)
            : state_(std::move(state)), key_(std::move(key)), exclusive_(exclusive) {}
        void release();
        std::weak_ptr<State> state_;
        std::string key_;
        bool exclusive_ = false;
    };

    KeyedSharedMutex() = default;
    KeyedSharedMutex(const KeyedSharedMutex&) = delete;
    KeyedSharedMutex& operator=(const KeyedSharedMutex&) = delete;
    ~KeyedSharedMutex();

    // Completes once this coroutine shares `key` with other shared holders only.
    boost::asio::awaitable<Guard> lockShared(std::string key);
    // Completes once this coroutine alone holds `key`.
    boost::asio::awaitable<Guard> lockExclusive(std::string key);

    // Holders of `key` now: shared ones, and whether one holds it alone.
    int sharedHolders(const std::string& key) const;
    bool isHeldExclusively(const std::string& key) const;
    // Coroutines waiting for `key`.
    std::size_t waiters(const std::string& key) const;

private:
    struct Waiter {
        bool exclusive;
        std::function<void()> resume;
    };
    struct Entry {
        int shared = 0;
        bool exclusive = false;
        std::deque<Waiter> waiters;
    };
    // Shared with the guards, so that a guard outliving the mutex can tell.
    struct State {
        std::unordered_map<std::string, Entry> keys;
        void release(const std::string& key, bool exclusive);
    };

    boost::asio::awaitable<Guard> _lock(std::string key, bool exclusive);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace orvane::core
