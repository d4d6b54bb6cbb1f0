#pragma once
// A broadcast source: values, errors and an end, delivered to each listener on the executor it
// chose, always later (never inside emit). Listeners that subscribe late miss what was sent before.
// A Subscription ends its listener when destroyed or cancelled; safe to use across threads.
#include "core/channels/executor.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::core {

template <class T> struct Listener {
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
};

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<std::atomic<bool>> active) : active_(std::move(active)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        cancel();
        active_ = std::move(other.active_);
        return *this;
    }
    ~Subscription() { cancel(); }
    void cancel() {
        if (active_) {
            active_->store(false);
            active_.reset();
        }
    }
    bool active() const { return active_ && active_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> active_;
};

template <class T> class Broadcast {
public:
    Subscription listen(Listener<T> listener, IExecutor& deliverOn) {
        auto sub = std::make_shared<Sub>(
            Sub{std::move(listener), std::make_shared<std::atomic<bool>>(true), &deliverOn});
        std::lock_guard lock(mutex_);
        if (!closed_) {
            subs_.push_back(sub);
        }
        return Subscription(sub->active);
    }

    void emit(const T& value) {
        for (auto& sub : live()) {
            sub->executor->post([sub, value] {
                if (sub->active->load() && sub->listener.onData) {
                    sub->listener.onData(value);
                }
            });
        }
    }

    void emitError(std::exception_ptr error) {
        for (auto& sub : live()) {
            sub->executor->post([sub, error] {
                if (sub->active->load() && sub->listener.onError) {
                    sub->listener.onError(error);
                }
            });
        }
    }

    // Ends the source: every listener gets its end, then nothing more. `afterDelivered` runs once all
    // listeners have been told (at once when there are none).
    void close(std::function<void()> afterDelivered = {}) {
        std::vector<std::shared_ptr<Sub>> subs;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                if (afterDelivered) {
                    afterDelivered();
                }
                return;
            }
            closed_ = true;
            subs.swap(subs_);
        }
        auto remaining = std::make_shared<std::atomic<std::size_t>>(subs.size());
        auto finish = std::make_shared<std::function<void()>>(std::move(afterDelivered));
        if (subs.empty() && *finish) {
            (*finish)();
        }
        for (auto& sub : subs) {
            sub->executor->post([sub, remaining, finish] {
                if (sub->active->load() && sub->listener.onDone) {
                    sub->listener.onDone();
                }
                sub->active->store(false);
                if (remaining->fetch_sub(1) == 1 && *finish) {
                    (*finish)();
                }
            });
        }
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    struct Sub {
        Listener<T> listener;
        std::shared_ptr<std::atomic<bool>> active;
        IExecutor* executor;
    };

    std::vector<std::shared_ptr<Sub>> live() {
        std::lock_guard lock(mutex_);
        std::erase_if(subs_, [](const auto& s) { return !s->active->load(); });
        return subs_;
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Sub>> subs_;
    bool closed_ = false;
};

} // namespace orvane::core
