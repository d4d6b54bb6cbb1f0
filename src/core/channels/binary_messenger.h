#pragma once
// The in-process messenger between the application logic and the hosts and plug-ins: a table of
// channel handlers, each run on the executor it registered with. Safe to use from any thread.
#include "core/channels/executor.h"
#include "core/channels/method_call.h"
#include "core/channels/method_result.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::core {

class BinaryMessenger {
public:
    using Handler = std::function<void(const MethodCall&, MethodResult)>;

    // Installs (or, with an empty handler, removes) the handler of a channel. The executor must outlive
    // the registration.
    void setMethodCallHandler(const std::string& channel, IExecutor* executor, Handler handler);

    // Delivers the call to the channel's handler on its executor. `onReply` runs once, on whichever
    // thread answers; a channel without handler answers NoHandlerReply at once, and so does a call whose
    // handler was removed or replaced before the executor ran it.
    void send(const std::string& channel, MethodCall call, std::function<void(MethodReply)> onReply);

    // Called, on the handler's thread, with every error a handler throws while dispatching a call;
    // the call is then answered with an error so its caller is not left waiting.
    void setDispatchErrorHook(std::function<void(std::exception_ptr)> hook);

private:
    struct Entry {
        IExecutor* executor;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> handlers_;
    std::shared_ptr<std::function<void(std::exception_ptr)>> dispatchErrorHook_;
};

} // namespace orvane::core
