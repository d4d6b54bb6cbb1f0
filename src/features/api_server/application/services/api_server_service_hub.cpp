// ApiServerService's names for its WebSocket hub: each hands the work to the WebSocketHub it owns.
#include "features/api_server/application/services/api_server_service.h"

#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/websocket/web_socket_hub.h"

namespace orvane::api {

boost::asio::awaitable<HttpResponse> ApiServerService::_handleWebSocket(const HttpRequest& request) {
    // Marked with the access rules in force now: a later renewal or restriction closes it.
    co_return hub_->answerUpgrade(request, config_.accessKeys ? config_.accessKeys->generation() : 0);
}

void ApiServerService::_broadcastEvent(WebSocketEventEntity event, const std::string& userId) {
    hub_->broadcastEvent(std::move(event), userId);
}

void ApiServerService::_broadcastMessageToUserConnections(const std::shared_ptr<const std::string>& message,
                                                          const std::string& userId) {
    hub_->broadcastMessageToUserConnections(message, userId);
}

std::optional<std::string> ApiServerService::_extractDeviceId(const HttpRequest& request) const {
    return WebSocketHub::extractDeviceId(request);
}

std::size_t ApiServerService::_connectionCount(const std::string& userId) const {
    return hub_->connectionCount(userId);
}

bool ApiServerService::_hasConnectionEntry(const std::string& userId) const {
    return hub_->hasConnectionEntry(userId);
}

boost::asio::awaitable<void> ApiServerService::_closeAllWebSockets() {
    co_await hub_->closeAll();
}

} // namespace orvane::api
