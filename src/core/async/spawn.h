#pragma once
// Starting coroutines on the app loop. `spawnGuarded` lets an escaping exception leave the loop's
// run(), where the unhandled-error handler logs it; the loop keeps running.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>

namespace orvane::core {

template <class Awaitable> void spawnGuarded(const boost::asio::any_io_executor& executor, Awaitable&& work) {
    boost::asio::co_spawn(executor, std::forward<Awaitable>(work), [](std::exception_ptr error, auto&&...) {
        if (error) {
            std::rethrow_exception(error);
        }
    });
}

} // namespace orvane::core
