#pragma once
// The desktop's opener for tests: records each path asked for and answers the outcome a test sets, or
// fails as an opener that cannot be started does.
#include "features/log/domain/i_desktop_opener.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace orvane::test {

class FakeDesktopOpener : public log::IDesktopOpener {
public:
    boost::asio::awaitable<log::DesktopOpenOutcome> open(const std::filesystem::path& path) override {
        opened.push_back(path);
        if (cannotStart) {
            throw std::system_error(ENOENT, std::generic_category(), "Could not start xdg-open");
        }
        co_return outcome;
    }
    std::vector<std::filesystem::path> opened;
    log::DesktopOpenOutcome outcome{true, ""};
    bool cannotStart = false;
};

} // namespace orvane::test
