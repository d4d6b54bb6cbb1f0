#pragma once
// Mutual exclusion between coroutines of one loop, one lock per key (for example a folder path): a
// coroutine that asks for a held key waits, without blocking the loop, until every earlier holder
// and waiter of that key is done. Keys nobody holds cost nothing. Used only from its loop. Guards
// may outlive the mutex (a suspended coroutine destroyed with its loop): they then release nothing.
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace orvane::core {

class KeyedAsyncMutex {
    struct State;

public:
    // Holds one key until destroyed (or moved from); then the next waiter of that key resumes.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        friend class KeyedAsyncMutex;
        Guard(std::weak_ptr<State> state, std::string key) : state_(std::move(state)), key_(std::move(key)) {}
        void release();
        std::weak_ptr<State> state_;
        std::string key_;
    };

    KeyedAsyncMutex() = default;
    KeyedAsyncMutex(const KeyedAsyncMutex&) = delete;
    KeyedAsyncMutex& operator=(const KeyedAsyncMutex&) = delete;
    ~KeyedAsyncMutex();

    // Completes once this coroutine holds `key`; waiters are served first come, first served.
    boost::asio::awaitable<Guard> lock(std::string key);
    bool isLocked(const std::string& key) const;

private:
    // Shared with the guards, so that a guard outliving the mutex can tell.
    struct State {
        // For each held key, the waiters' resumptions in arrival order.
        std::unordered_map<std::string, std::deque<std::function<void()>>> held;
        void unlock(const std::string& key);
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace orvane::core
