#pragma once
// Answers what a client asks of the server itself rather than of a patient: whether it runs
// ("/api/status"), what machine and version it is and how much a user keeps on it
// ("/api/users/<userId>/stats"), and the WebSocket its change events go out on ("/api/ws").
// Everything here runs on the app loop.
#include "core/http/http_request.h"
#include "core/http/http_response.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::core {
class VersionService;
}
namespace orvane::log {
class ILogRepository;
}

namespace orvane::api {

class AccessKeyService;
class IUserStatsRepository;
class WebSocketHub;

class StatusController {
public:
    // `accessKeys` (may be null: the open protocol) marks each WebSocket with the access rules in
    // force when it opens; the machine's model name is read from `deviceModelFile`.
    StatusController(log::ILogRepository& logRepository, IUserStatsRepository& userStatsRepository,
                     core::VersionService& versionService, WebSocketHub& hub, AccessKeyService* accessKeys,
                     std::filesystem::path deviceModelFile);

    // Path parameters arrive as they stand in the path; each handler decodes the user id itself and
    // answers its own failures.
    boost::asio::awaitable<http::HttpResponse> status(const http::HttpRequest& request);
    boost::asio::awaitable<http::HttpResponse> userStats(const http::HttpRequest& request,
                                                         std::string userId);
    boost::asio::awaitable<http::HttpResponse> webSocket(const http::HttpRequest& request);

    // The machine's model name, trimmed; nothing when it cannot be read or is empty.
    boost::asio::awaitable<std::optional<std::string>> deviceModel();

private:
    log::ILogRepository& logRepository_;
    IUserStatsRepository& userStatsRepository_;
    core::VersionService& versionService_;
    WebSocketHub& hub_;
    AccessKeyService* accessKeys_;
    std::filesystem::path deviceModelFile_;
};

} // namespace orvane::api
