#pragma once
// The app loop: one io_context run by one thread, owner of every long-lived object of the
// application logic. An exception that escapes a task on the loop is handed to the unhandled-error
// handler and the loop keeps running.
#include "core/async/asio_executor.h"

#include <boost/asio/io_context.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace orvane::core {

class AppLoop {
public:
    AppLoop();
    ~AppLoop();
    AppLoop(const AppLoop&) = delete;
    AppLoop& operator=(const AppLoop&) = delete;

    // Starts the loop thread.
    void start();
    // Lets queued work finish up to now, stops the loop and joins its thread.
    void stop();

    boost::asio::io_context& context() { return context_; }
    boost::asio::any_io_executor asioExecutor() { return context_.get_executor(); }
    IExecutor& executor() { return executor_; }
    bool isLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Called on the loop thread for each escaped exception. Without handler the exception is printed.
    void setUnhandledErrorHandler(std::function<void(std::exception_ptr)> handler);

private:
    void run();

    boost::asio::io_context context_;
    AsioExecutor executor_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::function<void(std::exception_ptr)> onError_;
    std::thread thread_;
};

} // namespace orvane::core
