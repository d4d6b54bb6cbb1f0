#pragma once
// IExecutor over an Asio executor (the app loop or the image worker pool).
#include "core/channels/executor.h"

#include <boost/asio/any_io_executor.hpp>

namespace orvane::core {

class AsioExecutor : public IExecutor {
public:
    explicit AsioExecutor(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    void post(std::function<void()> task) override;
    const boost::asio::any_io_executor& get() const { return executor_; }

private:
    boost::asio::any_io_executor executor_;
};

} // namespace orvane::core
