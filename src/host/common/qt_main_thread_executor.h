#pragma once
// Runs tasks on the Qt main thread (the thread of the QCoreApplication), where the hosts answer their
// channels. The application object must exist while tasks are posted.
#include "core/channels/executor.h"

namespace orvane::host {

class QtMainThreadExecutor : public core::IExecutor {
public:
    void post(std::function<void()> task) override;
};

} // namespace orvane::host
