#include "core/channels/binary_messenger.h"

#include "core/errors/errors.h"

namespace orvane::core {

void BinaryMessenger::setMethodCallHandler(const std::string& channel, IExecutor* executor, Handler handler) {
    std::lock_guard lock(mutex_);
    if (!handler) {
        handlers_.erase(channel);
        return;
    }
    handlers_[channel] = Entry{executor, std::make_shared<Handler>(std::move(handler))};
}

void BinaryMessenger::send(const std::string& channel, MethodCall call,
                           std::function<void(MethodReply)> onReply) {
    Entry entry{};
    std::shared_ptr<std::function<void(std::exception_ptr)>> hook;
    {
        std::lock_guard lock(mutex_);
        hook = dispatchErrorHook_;
        auto it = handlers_.find(channel);
        if (it != handlers_.end()) {
            entry = it->second;
        }
    }
    if (!entry.handler) {
        onReply(NoHandlerReply{});
        return;
    }
    // The job holds the handler weakly: a handler removed (or replaced) before the job runs, as when
    // its owner is destroyed with calls still queued for it, is not called and the call gets
    // NoHandlerReply.
    entry.executor->post([installed = std::weak_ptr<Handler>(entry.handler), hook, call = std::move(call),
                          onReply = std::move(onReply)]() mutable {
        auto handler = installed.lock();
        if (!handler) {
            onReply(NoHandlerReply{});
            return;
        }
        MethodResult result(std::move(onReply));
        try {
            (*handler)(call, result);
        } catch (...) {
            auto error = std::current_exception();
            if (hook && *hook) {
                (*hook)(error);
            }
            result.error("error", describeError(error));
        }
    });
}

void BinaryMessenger::setDispatchErrorHook(std::function<void(std::exception_ptr)> hook) {
    std::lock_guard lock(mutex_);
    dispatchErrorHook_ = std::make_shared<std::function<void(std::exception_ptr)>>(std::move(hook));
}

} // namespace orvane::core
