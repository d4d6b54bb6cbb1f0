#pragma once
// An executor for tests, on the test's own thread. By default it holds posted tasks until the test
// runs them, so that a call can be queued, its handler changed or removed, and only then delivered;
// made with `Runs::atOnce` it runs each task as it is posted.
#include "core/channels/executor.h"

#include <deque>
#include <functional>
#include <stdexcept>
#include <utility>

namespace orvane::test {

class FakeExecutor : public core::IExecutor {
public:
    enum class Runs { whenTold, atOnce };

    explicit FakeExecutor(Runs runs = Runs::whenTold) : atOnce_(runs == Runs::atOnce) {}

    void post(std::function<void()> task) override {
        if (atOnce_) {
            task();
            return;
        }
        tasks_.push_back(std::move(task));
    }
    // Tasks posted and not run yet.
    std::size_t pending() const { return tasks_.size(); }
    // Runs the oldest task waiting.
    void runNext() {
        if (tasks_.empty()) {
            throw std::logic_error("no task is waiting");
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
    }
    // Runs the tasks posted so far and those they post, in order.
    void runAll() {
        while (!tasks_.empty()) {
            runNext();
        }
    }

private:
    const bool atOnce_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace orvane::test
