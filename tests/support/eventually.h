#pragma once
// Waiting in tests for what another thread does: polls a condition until it holds or a time limit
// passes, in place of a fixed sleep that is too short on a loaded machine and needlessly long on an
// idle one.
#include <chrono>
#include <thread>

namespace orvane::test {

// Whether `condition` holds within `timeout`; it is asked once more when the time is up.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return static_cast<bool>(condition());
}

} // namespace orvane::test
