#pragma once
// An executor that holds posted tasks until the test runs them, on the test's own thread: a call can be
// queued, its handler changed or removed, and only then delivered.
#include "core/channels/executor.h"

#include <deque>
#include <functional>
#include <utility>

namespace orvane::test {

class ManualExecutor : public core::IExecutor {
public:
    void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
    // Runs the tasks posted so far and those they post, in order.
    void runAll() {
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
    }

private:
    std::deque<std::function<void()>> tasks_;
};

} // namespace orvane::test
