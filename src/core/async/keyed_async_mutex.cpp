#include "core/async/keyed_async_mutex.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::core {

KeyedAsyncMutex::Guard::Guard(Guard&& other) noexcept
    : state_(std::move(other.state_)), key_(std::move(other.key_)) {
    other.state_.reset();
}

KeyedAsyncMutex::Guard& KeyedAsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        other.state_.reset();
        key_ = std::move(other.key_);
    }
    return *this;
}

KeyedAsyncMutex::Guard::~Guard() {
    release();
}

void KeyedAsyncMutex::Guard::release() {
    auto state = std::exchange(state_, {}).lock();
    if (state) {
        state->unlock(key_);
    }
}

KeyedAsyncMutex::~KeyedAsyncMutex() {
    // Destroying a waiter's resumption destroys its suspended coroutine, whose guards may unlock
    // keys: let every guard see the mutex gone before that happens.
    auto pending = std::move(state_->held);
    state_.reset();
    pending.clear();
}

bool KeyedAsyncMutex::isLocked(const std::string& key) const {
    return state_->held.count(key) > 0;
}

boost::asio::awaitable<KeyedAsyncMutex::Guard> KeyedAsyncMutex::lock(std::string key) {
    auto it = state_->held.find(key);
    if (it == state_->held.end()) {
        state_->held.emplace(key, std::deque<std::function<void()>>{});
        co_return Guard(state_, std::move(key));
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
    co_return Guard(state_, std::move(key));
}

void KeyedAsyncMutex::State::unlock(const std::string& key) {
    auto it = held.find(key);
    if (it == held.end()) {
        return;
    }
    if (it->second.empty()) {
        held.erase(it);
        return;
    }
    auto resume = std::move(it->second.front());
    it->second.pop_front();
    resume();
}

} // namespace orvane::core
