#pragma once
// The answer callback handed to a channel handler. It answers exactly once: later answers are
// ignored, and a handler that drops every copy without answering answers an error, so that the
// caller is never left waiting.
#include "core/channels/method_call.h"

#include <functional>
#include <memory>

namespace orvane::core {

class MethodResult {
public:
    using Reply = std::function<void(MethodReply)>;
    explicit MethodResult(Reply reply);

    void success(Value value = {});
    void error(std::string code, std::string message, Value details = {});
    void notImplemented();
    // Whether an answer has already been given.
    bool answered() const;

private:
    struct State;
    void answer(MethodReply reply);
    std::shared_ptr<State> state_;
};

} // namespace orvane::core
