/*
 * Turns a channel call into an awaitable. `invokeMethod` sends the call through the messenger and
 * posts whatever reply arrives back onto the awaiting coroutine's executor. It then maps the reply
 * variant to a returned Value or a thrown exception.
 */
#include "core/channels/method_channel.h"

#include "core/errors/errors.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::core {

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

boost::asio::awaitable<Value> MethodChannel::invokeMethod(std::string method, Value arguments) {
    // `method` is copied rather than moved into the call, because the missing-plugin message below
    // still uses it after the reply comes back.
    auto initiate = [this, method, arguments](auto handler) mutable {
        auto executor = boost::asio::get_associated_executor(handler);
        // The completion handler is move-only; the reply callback must be copyable.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        messenger_.send(name_, MethodCall{method, std::move(arguments)},
                        [shared, executor](MethodReply reply) {
                            // Posting rather than calling the handler directly keeps the
                            // resumption on the coroutine's executor, even when the messenger
                            // answers at once or from a worker thread.
                            boost::asio::post(executor, [shared, reply = std::move(reply)]() mutable {
                                (*shared)(std::move(reply));
                            });
                        });
    };
    MethodReply reply =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(MethodReply)>(
            initiate, boost::asio::use_awaitable);

    if (auto* value = std::get_if<Value>(&reply)) {
        co_return std::move(*value);
    }
    if (auto* error = std::get_if<ErrorReply>(&reply)) {
        throw PlatformException(error->code, error->message, error->details.toString());
    }
    // Reached for both NotImplementedReply and NoHandlerReply, the two alternatives left.
    throw MissingPluginException("No implementation found for method " + method + " on channel " + name_);
}

} // namespace orvane::core
