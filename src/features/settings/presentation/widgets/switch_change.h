#pragma once
// The change a settings switch asks for, made on the app loop. The card shows the switch busy, in the
// state before the request, until the change is answered; then `settle` is given the state now in
// force: the one asked for, followed by a success notice (`onNotice` or `offNotice`), or, when the
// change failed, the one before, followed by the failure notice.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace orvane::settings {

void runSwitchChange(const boost::asio::any_io_executor& appLoop, QWidget* card, bool value,
                     std::function<boost::asio::awaitable<void>()> change, std::function<void(bool)> settle,
                     const QString& onNotice, const QString& offNotice, std::chrono::milliseconds duration);

} // namespace orvane::settings
