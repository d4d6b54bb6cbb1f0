/*
 * Runs the app loop's io_context on a thread of its own. A work guard keeps it alive while idle,
 * stop drains the queued work first, and the run restarts after each escaped exception.
 */
#include "core/async/app_loop.h"

#include "core/errors/errors.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <iostream>

namespace orvane::core {

// One thread runs the context (other threads only post to it), which the hint lets Asio count on.
AppLoop::AppLoop() : context_(1), executor_(context_.get_executor()) {}

AppLoop::~AppLoop() {
    // Stopping here means the std::thread is never destroyed while joinable, which would terminate
    // the program.
    stop();
}

void AppLoop::start() {
    // A second start does nothing.
    if (thread_.joinable()) {
        return;
    }
    // Without the guard, run would return as soon as the queue empties.
    guard_.emplace(context_.get_executor());
    thread_ = std::thread([this] { run(); });
}

void AppLoop::stop() {
    if (!thread_.joinable()) {
        return;
    }
    if (isLoopThread()) {
        // Waiting on the loop thread for a task queued on that same thread would never finish.
        throw std::logic_error("AppLoop::stop called from the loop thread");
    }
    // Run what is queued now, then end.
    std::promise<void> drained;
    // The marker runs after everything queued before it. Tasks posted after it may not run.
    boost::asio::post(context_, [&] { drained.set_value(); });
    drained.get_future().wait();
    guard_.reset();
    // stop makes run return even if work is still pending.
    context_.stop();
    thread_.join();
}

void AppLoop::setUnhandledErrorHandler(std::function<void(std::exception_ptr)> handler) {
    onError_ = std::move(handler);
}

void AppLoop::run() {
    for (;;) {
        try {
            // run returns normally only once the loop is stopped. A task's exception leaves run
            // early, and the loop calls run again so later tasks still execute.
            context_.run();
            return;
        } catch (...) {
            auto error = std::current_exception();
            if (onError_) {
                // A throwing handler is caught as well, so it cannot end the loop thread.
                try {
                    onError_(error);
                } catch (...) {
                    std::cerr << "Unhandled error: " << describeError(error)
                              << "; its handler failed too: " << describeError(std::current_exception())
                              << std::endl;
                }
            } else {
                std::cerr << "Unhandled error: " << describeError(error) << std::endl;
            }
        }
    }
}

} // namespace orvane::core
