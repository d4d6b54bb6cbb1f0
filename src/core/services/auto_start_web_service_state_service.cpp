/*
 * Guards a single flag with a mutex and broadcasts each actual change, delivered on the executor
 * each listener chose.
 */
#include "core/services/auto_start_web_service_state_service.h"

namespace orvane::core {

bool AutoStartWebServiceStateService::isAutoStarting() const {
    std::lock_guard lock(mutex_);
    return isAutoStarting_;
}

void AutoStartWebServiceStateService::setAutoStarting(bool value) {
    // Emitting under the lock keeps the order of the notifications that of the changes.
    std::lock_guard lock(mutex_);
    if (isAutoStarting_ == value) {
        return;
    }
    isAutoStarting_ = value;
    changes_.emit(value);
}

Subscription AutoStartWebServiceStateService::listen(std::function<void(bool)> onChange,
                                                     IExecutor& deliverOn) {
    Listener<bool> listener;
    // Wraps the bare callback as the broadcast's data handler; the callback is moved in, so the
    // subscription owns it.
    listener.onData = [onChange = std::move(onChange)](const bool& value) {
        onChange(value);
    };
    return changes_.listen(std::move(listener), deliverOn);
}

} // namespace orvane::core
