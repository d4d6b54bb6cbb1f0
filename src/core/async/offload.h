/*
 * Offloads a callable and awaits it. The initiation takes the awaiting coroutine's executor from
 * its completion handler and posts the call to `where`. It catches anything the call throws and
 * posts the outcome back to that home executor. There `use_awaitable` rethrows a non-null
 * exception_ptr, or resumes the coroutine with the boxed result.
 */
#pragma once
// Runs a function on another executor (the image workers) and resumes the awaiting coroutine on its
// own executor with the result or the exception. Include only in the files that offload work.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace orvane::core {

template <class Function>
boost::asio::awaitable<std::invoke_result_t<Function>> offload(boost::asio::any_io_executor where,
                                                               Function fn) {
    using Result = std::invoke_result_t<Function>;
    using Box = std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>;
    auto initiate = [where, fn = std::move(fn)](auto handler) mutable {
        auto home = boost::asio::get_associated_executor(handler);
        // The handler is move-only; the shared_ptr lets both nested lambdas carry it.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        boost::asio::post(where, [fn = std::move(fn), home, shared]() mutable {
            std::exception_ptr error;
            Box box{};
            try {
                if constexpr (std::is_void_v<Result>) {
                    fn();
                } else {
                    box.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
            boost::asio::post(
                home, [shared, error, box = std::move(box)]() mutable { (*shared)(error, std::move(box)); });
        });
    };
    Box box = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                   void(std::exception_ptr, Box)>(initiate,
                                                                                  boost::asio::use_awaitable);
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*box);
    }
}

} // namespace orvane::core
