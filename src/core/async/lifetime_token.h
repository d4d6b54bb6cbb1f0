#pragma once
// Tells work that may outlive the object that started it (a timer, a queued job, a coroutine) whether
// that object is still there. The owner holds a LifetimeToken; the work holds a Watch and checks
// expired() before it touches the owner. Both are used on the owner's thread.
#include <memory>

namespace orvane::core {

class LifetimeToken {
public:
    class Watch {
    public:
        // A watch of nothing: always expired.
        Watch() = default;
        bool expired() const { return token_.expired(); }

    private:
        friend class LifetimeToken;
        explicit Watch(std::weak_ptr<const int> token) : token_(std::move(token)) {}
        std::weak_ptr<const int> token_;
    };

    LifetimeToken() = default;
    // A token belongs to one object: a copy would outlive it.
    LifetimeToken(const LifetimeToken&) = delete;
    LifetimeToken& operator=(const LifetimeToken&) = delete;

    Watch watch() const { return Watch(alive_); }
    // Ends the owner's lifetime for its work before its destructor runs (when it shuts down).
    void expire() { alive_.reset(); }

private:
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

} // namespace orvane::core
