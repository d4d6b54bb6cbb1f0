#include "core/async/keyed_async_mutex.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::core {

KeyedAsyncMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

KeyedAsyncMutex::Guard& KeyedAsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

KeyedAsyncMutex::Guard::~Guard() {
    release();
}

void KeyedAsyncMutex::Guard::release() {
    if (auto* owner = std::exchange(owner_, nullptr)) {
        owner->unlock(key_);
    }
}

KeyedAsyncMutex::~KeyedAsyncMutex() {
    // Destroying a waiter's resumption destroys its suspended coroutine, whose guards may unlock
    // other keys: empty the table first so that those unlocks find nothing.
    auto pending = std::move(held_);
    held_.clear();
    pending.clear();
}

boost::asio::awaitable<KeyedAsyncMutex::Guard> KeyedAsyncMutex::lock(std::string key) {
    auto it = held_.find(key);
    if (it == held_.end()) {
        held_.emplace(key, std::deque<std::function<void()>>{});
        co_return Guard(this, std::move(key));
    }
    auto& waiters = it->second;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [&waiters](auto handler) {
            // std::function needs a copyable target; the handler itself is move-only.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            waiters.push_back([shared] { boost::asio::post(std::move(*shared)); });
        },
        boost::asio::use_awaitable);
    // The releasing holder handed the key over without unlocking it.
    co_return Guard(this, std::move(key));
}

void KeyedAsyncMutex::unlock(const std::string& key) {
    auto it = held_.find(key);
    if (it == held_.end()) {
        return;
    }
    if (it->second.empty()) {
        held_.erase(it);
        return;
    }
    auto resume = std::move(it->second.front());
    it->second.pop_front();
    resume();
}

} // namespace orvane::core
