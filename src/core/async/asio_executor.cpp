/*
 * Forwards each task to the wrapped Asio executor with post, so it runs later.
 */
#include "core/async/asio_executor.h"

#include <boost/asio/post.hpp>

namespace orvane::core {

void AsioExecutor::post(std::function<void()> task) {
    boost::asio::post(executor_, std::move(task));
}

} // namespace orvane::core
