#pragma once
// Mutual exclusion between coroutines of one loop, one lock per key (for example a folder path): a
// coroutine that asks for a held key waits, without blocking the loop, until every earlier holder
// and waiter of that key is done. Keys nobody holds cost nothing. Used only from its loop.
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace orvane::core {

class KeyedAsyncMutex {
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
        Guard(KeyedAsyncMutex* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
        void release();
        KeyedAsyncMutex* owner_ = nullptr;
        std::string key_;
    };

    KeyedAsyncMutex() = default;
    KeyedAsyncMutex(const KeyedAsyncMutex&) = delete;
    KeyedAsyncMutex& operator=(const KeyedAsyncMutex&) = delete;
    ~KeyedAsyncMutex();

    // Completes once this coroutine holds `key`; waiters are served first come, first served.
    boost::asio::awaitable<Guard> lock(std::string key);
    bool isLocked(const std::string& key) const { return held_.count(key) > 0; }

private:
    void unlock(const std::string& key);

    // For each held key, the waiters' resumptions in arrival order.
    std::unordered_map<std::string, std::deque<std::function<void()>>> held_;
};

} // namespace orvane::core
