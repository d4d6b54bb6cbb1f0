#pragma once
// Opens files and folders through `xdg-open`, the desktop's default-application launcher on Linux.
// The program runs as a child process with no input and its output discarded; the awaiting coroutine
// checks for its end now and then, so the app loop is never blocked.
#include "features/log/domain/i_desktop_opener.h"

#include <chrono>
#include <string>

namespace orvane::log {

class XdgDesktopOpener : public IDesktopOpener {
public:
    // `program` is looked up in PATH unless it holds a "/" (tests give a script).
    explicit XdgDesktopOpener(std::string program = "xdg-open",
                              std::chrono::milliseconds pollInterval = std::chrono::milliseconds(50));

    boost::asio::awaitable<DesktopOpenOutcome> open(const std::filesystem::path& path) override;

private:
    std::string program_;
    std::chrono::milliseconds pollInterval_;
};

} // namespace orvane::log
