#pragma once
// The one road from a view to the services: a step started on the app loop (where the registry and
// every service live) whose outcome comes back to the Qt main thread, and only while the view that
// asked still exists. A view that was closed in the meantime is simply not told.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvane::ui {

namespace detail {

// Runs `deliver` on the Qt main thread if `guard` still exists there. The check happens on the main
// thread, where the guard is destroyed, so it cannot race with the destruction.
template <class Deliver> void deliverToMainThread(QPointer<QObject> guard, Deliver deliver) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    // Qt copies the functor; the shared pointer keeps move-only results movable into it.
    auto shared = std::make_shared<Deliver>(std::move(deliver));
    QMetaObject::invokeMethod(
        app,
        [guard = std::move(guard), shared] {
            if (guard) {
                (*shared)();
            }
        },
        Qt::QueuedConnection);
}

} // namespace detail

// Starts `makeWork()` (a callable returning boost::asio::awaitable<T>) on the app loop. Its result goes
// to `onResult(T)` (or `onResult()` for void), its error to `onError(std::exception_ptr)`, both on the
// Qt main thread and only while `guard` exists.
template <class MakeWork, class OnResult, class OnError>
void runOnAppLoop(const boost::asio::any_io_executor& appLoop, QObject* guard, MakeWork makeWork,
                  OnResult onResult, OnError onError) {
    using Awaitable = std::invoke_result_t<MakeWork&>;
    using T = typename Awaitable::value_type;
    QPointer<QObject> watched(guard);
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(appLoop, std::move(makeWork),
                              [watched = std::move(watched), onResult = std::move(onResult),
                               onError = std::move(onError)](std::exception_ptr error) mutable {
                                  detail::deliverToMainThread(std::move(watched),
                                                              [error, onResult = std::move(onResult),
                                                               onError = std::move(onError)]() mutable {
                                                                  if (error) {
                                                                      onError(error);
                                                                  } else {
                                                                      onResult();
                                                                  }
                                                              });
                              });
    } else {
        boost::asio::co_spawn(appLoop, std::move(makeWork),
                              [watched = std::move(watched), onResult = std::move(onResult),
                               onError = std::move(onError)](std::exception_ptr error, T value) mutable {
                                  detail::deliverToMainThread(std::move(watched),
                                                              [error, value = std::move(value),
                                                               onResult = std::move(onResult),
                                                               onError = std::move(onError)]() mutable {
                                                                  if (error) {
                                                                      onError(error);
                                                                  } else {
                                                                      onResult(std::move(value));
                                                                  }
                                                              });
                              });
    }
}

// The same, for steps whose failures the view does not handle: an error is raised again on the app
// loop, whose unhandled-error handler logs it ("Unhandled error"), and the view is not told.
template <class MakeWork, class OnResult>
void runOnAppLoop(const boost::asio::any_io_executor& appLoop, QObject* guard, MakeWork makeWork,
                  OnResult onResult) {
    using Awaitable = std::invoke_result_t<MakeWork&>;
    using T = typename Awaitable::value_type;
    QPointer<QObject> watched(guard);
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(
            appLoop, std::move(makeWork),
            [watched = std::move(watched), onResult = std::move(onResult)](std::exception_ptr error) mutable {
                if (error) {
                    std::rethrow_exception(error);
                }
                detail::deliverToMainThread(std::move(watched), std::move(onResult));
            });
    } else {
        boost::asio::co_spawn(appLoop, std::move(makeWork),
                              [watched = std::move(watched),
                               onResult = std::move(onResult)](std::exception_ptr error, T value) mutable {
                                  if (error) {
                                      std::rethrow_exception(error);
                                  }
                                  detail::deliverToMainThread(
                                      std::move(watched),
                                      [value = std::move(value), onResult = std::move(onResult)]() mutable {
                                          onResult(std::move(value));
                                      });
                              });
    }
}

} // namespace orvane::ui
