#pragma once
// Somewhere to run a task later: the app loop, the Qt main thread or the image workers.
#include <functional>

namespace orvane::core {

class IExecutor {
public:
    virtual ~IExecutor() = default;
    // Runs the task later on this executor's thread(s); never inside the call.
    virtual void post(std::function<void()> task) = 0;
};

} // namespace orvane::core
