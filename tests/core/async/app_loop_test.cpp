// The app loop goes on serving when an error escapes the work it runs, and never loses one silently:
// the error goes to the handler, and when the handler fails too, both are shown on standard error.
#include "core/async/app_loop.h"

#include "core/errors/errors.h"
#include "support/async_test_support.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

using orvane::core::AppLoop;
using orvane::core::StateError;

TEST(AppLoopTest, AnErrorThatTheHandlerCannotTakeIsShownAndTheLoopGoesOn) {
    AppLoop loop;
    loop.setUnhandledErrorHandler([](std::exception_ptr) { throw StateError("handler out of order"); });
    loop.start();
    testing::internal::CaptureStderr();
    boost::asio::post(loop.asioExecutor(), [] { throw StateError("lost in a task"); });
    const int answer = orvane::test::runOn(loop.asioExecutor(), []() -> boost::asio::awaitable<int> {
        co_return 7;
    }());
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, 7);
    EXPECT_NE(shown.find("lost in a task"), std::string::npos) << shown;
    EXPECT_NE(shown.find("handler out of order"), std::string::npos) << shown;
    loop.stop();
}

} // namespace
