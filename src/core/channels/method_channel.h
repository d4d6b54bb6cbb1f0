#pragma once
// The application side of a named method channel: each call is awaited on the app loop.
// An error answer throws PlatformException; no handler or a not-implemented answer throws
// MissingPluginException.
#include "core/channels/binary_messenger.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace orvane::core {

class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, std::string name);

    const std::string& name() const { return name_; }
    // Resumes on the awaiting coroutine's executor whatever thread answers.
    boost::asio::awaitable<Value> invokeMethod(std::string method, Value arguments = {});

private:
    BinaryMessenger& messenger_;
    std::string name_;
};

} // namespace orvane::core
