#include "core/channels/binary_messenger.h"

namespace orvane::core {

void BinaryMessenger::setMethodCallHandler(const std::string& channel, IExecutor* executor, Handler handler) {
    std::lock_guard lock(mutex_);
    if (!handler) {
        handlers_.erase(channel);
        return;
    }
    handlers_[channel] = Entry{executor, std::make_shared<Handler>(std::move(handler))};
}

void BinaryMessenger::send(const std::string& channel, MethodCall call, std::function<void(MethodReply)> onReply) {
    Entry entry{};
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(channel);
        if (it != handlers_.end()) {
            entry = it->second;
        }
    }
    if (!entry.handler) {
        onReply(NoHandlerReply{});
        return;
    }
    entry.executor->post([handler = entry.handler, call = std::move(call), onReply = std::move(onReply)]() mutable {
        MethodResult result(std::move(onReply));
        try {
            (*handler)(call, result);
        } catch (const std::exception& e) {
            result.error("error", e.what());
        }
    });
}

} // namespace orvane::core
