#pragma once
// One call on a method channel and the three kinds of answer it can get.
#include "core/channels/value.h"

#include <string>
#include <variant>

namespace orvane::core {

struct MethodCall {
    std::string method;
    Value arguments;
};

struct ErrorReply {
    std::string code;
    std::string message;
    Value details;
};

struct NotImplementedReply {};
// No handler is registered for the channel.
struct NoHandlerReply {};

using MethodReply = std::variant<Value, ErrorReply, NotImplementedReply, NoHandlerReply>;

} // namespace orvane::core
