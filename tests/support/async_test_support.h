#pragma once
// Running coroutines to completion in tests.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace orvane::test {

// Runs the awaitable on `io` (driving it on this thread) until it completes; rethrows its error.
template <class T> T runAwaitable(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (io.run_one_for(std::chrono::seconds(30)) == 0 &&
            future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (io.stopped()) {
                io.restart();
            }
        }
    }
    return future.get();
}

// Runs the awaitable on an executor served by another thread and waits for it.
template <class T, class Executor> T runOn(const Executor& executor, boost::asio::awaitable<T> work) {
    auto future = boost::asio::co_spawn(executor, std::move(work), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        throw std::runtime_error("coroutine did not complete within 60 s");
    }
    return future.get();
}

} // namespace orvane::test
