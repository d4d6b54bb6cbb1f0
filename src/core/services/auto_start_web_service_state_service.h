#pragma once
// Whether an automatic start of the API server is pending (the 15-second wait after launch and the
// start that follows). The start-up sequence sets it; the server status card watches it. It may be
// read and watched from any thread.
#include "core/async/broadcast.h"

#include <functional>
#include <mutex>

namespace orvane::core {

class AutoStartWebServiceStateService {
public:
    bool isAutoStarting() const;
    // Observers hear of each change (setting the value it already has tells nobody).
    void setAutoStarting(bool value);
    // Delivers each new value on `deliverOn`; the listener ends with the subscription.
    Subscription listen(std::function<void(bool)> onChange, IExecutor& deliverOn);

private:
    mutable std::mutex mutex_;
    bool isAutoStarting_ = false;
    Broadcast<bool> changes_;
};

} // namespace orvane::core
