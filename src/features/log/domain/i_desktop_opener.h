#pragma once
// Opens a file or a folder with the desktop's default application (the log tools of the settings page).
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>

namespace orvane::log {

// How the opener ended: success, or a message saying why not.
struct DesktopOpenOutcome {
    bool success = false;
    std::string message;
};

class IDesktopOpener {
public:
    virtual ~IDesktopOpener() = default;
    // Asks the desktop to open the path and waits for the opener to end, without blocking the app loop.
    // Throws std::system_error when the opener cannot be started at all.
    virtual boost::asio::awaitable<DesktopOpenOutcome> open(const std::filesystem::path& path) = 0;
};

} // namespace orvane::log
