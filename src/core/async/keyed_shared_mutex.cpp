#include "core/async/keyed_shared_mutex.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::core {

KeyedSharedMutex::Guard::Guard(Guard&& other) noexcept
    : state_(std::move(other.state_)), key_(std::move(other.key_)), exclusive_(other.exclusive_) {
    other.state_.reset();
}

KeyedSharedMutex::Guard& KeyedSharedMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        other.state_.reset();
        key_ = std::move(other.key_);
        exclusive_ = other.exclusive_;
    }
    return *this;
}

KeyedSharedMutex::Guard::~Guard() {
    release();
}

void KeyedSharedMutex::Guard::release() {
    auto state = std::exchange(state_, {}).lock();
    if (state) {
        state->release(key_, exclusive_);
    }
}

KeyedSharedMutex::~KeyedSharedMutex() {
    // Destroying a waiter's resumption destroys its suspended coroutine, whose guards may release
    // keys: let every guard see the mutex gone before that happens.
    auto pending = std::move(state_->keys);
    state_.reset();
    pending.clear();
}

int KeyedSharedMutex::sharedHolders(const std::string& key) const {
    auto it = state_->keys.find(key);
    return it == state_->keys.end() ? 0 : it->second.shared;
}

bool KeyedSharedMutex::isHeldExclusively(const std::string& key) const {
    auto it = state_->keys.find(key);
    return it != state_->keys.end() && it->second.exclusive;
}

std::size_t KeyedSharedMutex::waiters(const std::string& key) const {
    auto it = state_->keys.find(key);
    return it == state_->keys.end() ? 0 : it->second.waiters.size();
}

boost::asio::awaitable<KeyedSharedMutex::Guard> KeyedSharedMutex::lockShared(std::string key) {
    return _lock(std::move(key), false);
}

boost::asio::awaitable<KeyedSharedMutex::Guard> KeyedSharedMutex::lockExclusive(std::string key) {
    return _lock(std::move(key), true);
}

boost::asio::awaitable<KeyedSharedMutex::Guard> KeyedSharedMutex::_lock(std::string key, bool exclusive) {
    auto& entry = state_->keys[key];
    // Nobody waiting comes first: a shared hold joins the shared holders, an exclusive one needs none.
    const bool free = entry.waiters.empty() && !entry.exclusive && (!exclusive || entry.shared == 0);
    if (free) {
        if (exclusive) {
            entry.exclusive = true;
        } else {
            ++entry.shared;
        }
        co_return Guard(state_, std::move(key), exclusive);
    }
    auto& waiters = entry.waiters;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [&waiters, exclusive](auto handler) {
            // std::function needs a copyable target; the handler itself is move-only.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            waiters.push_back({exclusive, [shared] {
                                   boost::asio::post(std::move(*shared));
                               }});
        },
        boost::asio::use_awaitable);
    // The releasing holder counted this hold in before resuming it.
    co_return Guard(state_, std::move(key), exclusive);
}

void KeyedSharedMutex::State::release(const std::string& key, bool exclusive) {
    auto it = keys.find(key);
    if (it == keys.end()) {
        return;
    }
    auto& entry = it->second;
    if (exclusive) {
        entry.exclusive = false;
    } else if (entry.shared > 0) {
        --entry.shared;
    }
    // Hands the key to the waiters at the front: every shared one up to the first exclusive one, or
    // that exclusive one alone once no one holds the key.
    while (!entry.waiters.empty() && !entry.exclusive) {
        auto& next = entry.waiters.front();
        if (next.exclusive && entry.shared > 0) {
            break;
        }
        if (next.exclusive) {
            entry.exclusive = true;
        } else {
            ++entry.shared;
        }
        auto resume = std::move(next.resume);
        entry.waiters.pop_front();
        resume();
    }
    if (entry.shared == 0 && !entry.exclusive && entry.waiters.empty()) {
        keys.erase(it);
    }
}

} // namespace orvane::core
