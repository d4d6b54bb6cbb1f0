#pragma once
// The source folder setting: the one folder under which all patient data lives.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace orvane::settings {

class ISourceFolderRepository {
public:
    virtual ~ISourceFolderRepository() = default;
    // The stored path, or nothing when none is set. Fails when the stored folder cannot be made accessible.
    virtual boost::asio::awaitable<std::optional<std::string>> getSourceFolderPath() = 0;
    virtual boost::asio::awaitable<void> setSourceFolderPath(std::string folderPath) = 0;
    virtual boost::asio::awaitable<void> clearSourceFolderPath() = 0;
};

} // namespace orvane::settings
