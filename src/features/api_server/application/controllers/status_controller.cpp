/*
 * Serves the server-level routes. `status` answers a fixed "ok" entity, and `webSocket` hands the
 * request to the hub stamped with the current access-key generation, or 0 when there is no key
 * service. `userStats` merges the user's counts from the stats repository with host, OS and
 * version facts. It runs that work through `answered`, together with its log message, failure
 * table and request names. `deviceModel` reads the model file again on every call.
 */
#include "features/api_server/application/controllers/status_controller.h"

#include "core/errors/errors.h"
#include "core/services/version_service.h"
#include "core/text/ascii.h"
#include "core/text/percent_decoding.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/http/error_answer.h"
#include "features/api_server/application/http/route_failures.h"
#include "features/api_server/application/websocket/web_socket_hub.h"
#include "features/api_server/domain/entities/entities.h"
#include "features/api_server/domain/repositories/i_user_stats_repository.h"
#include "features/log/domain/i_log_repository.h"

#include <QString>
#include <QSysInfo>

#include <boost/json/object.hpp>

#include <fstream>
#include <sstream>

namespace orvane::api {

namespace {

using boost::asio::awaitable;

// The platform this server runs on, as the statistics report it.
#if defined(__APPLE__)
constexpr const char* kServerPlatform = "macos";
#else
// Every platform that is not Apple's reports "linux".
constexpr const char* kServerPlatform = "linux";
#endif

// The failures `userStats` hands to `answered`: its internal-error message, and a not-found
// reported against the user folder.
const RouteFailures kGetPatientStats{.internalMessage = "Failed to retrieve patient stats",
                                     .notFound = RouteFailures::NotFound::userFolder};

} // namespace

StatusController::StatusController(log::ILogRepository& logRepository,
                                   IUserStatsRepository& userStatsRepository,
                                   core::VersionService& versionService, WebSocketHub& hub,
                                   AccessKeyService* accessKeys, std::filesystem::path deviceModelFile)
    : logRepository_(logRepository), userStatsRepository_(userStatsRepository),
      versionService_(versionService), hub_(hub), accessKeys_(accessKeys),
      deviceModelFile_(std::move(deviceModelFile)) {}

// Any throw while building the body is logged, and the route falls through to the internal-error
// envelope.
awaitable<http::HttpResponse> StatusController::status(const http::HttpRequest&) {
    try {
        co_return http::HttpResponse::json(200, toJsonText(ServerStatusEntity{"ok"}.toJson()));
    } catch (...) {
        logRepository_.logException("[DEBUG] ApiServerService: Error in /api/status",
                                    std::current_exception());
    }
    co_return ErrorAnswer::make(ApiErrorCode::internalError, "Internal server error");
}

awaitable<http::HttpResponse> StatusController::webSocket(const http::HttpRequest& request) {
    // Marked with the access rules in force now: a later renewal or restriction closes it.
    co_return hub_.answerUpgrade(request, accessKeys_ ? accessKeys_->generation() : 0);
}

awaitable<http::HttpResponse> StatusController::userStats(const http::HttpRequest&, std::string userId) {
    // Declared outside the work so that `answered` can read the decoded user id the work sets,
    // even when a later step throws.
    RequestNames names;
    // The user id as it stands in the path, still percent-encoded.
    const std::string logMessage = "[DEBUG] ApiServerService: Error in GET /api/users/" + userId + "/stats";
    // Captures by reference. That holds because the work is awaited within this coroutine, while
    // `names`, `userId` and the controller are still alive.
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = core::percentDecode(userId);
        // Not caught here: a repository failure reaches `answered`, which gets `kGetPatientStats`
        // to answer it with.
        const UserStats stats = co_await userStatsRepository_.getUserStats(names.userId);
        std::optional<std::string> model;
        // Only the model read is guarded. A missing model only shortens the host name.
        try {
            model = co_await deviceModel();
        } catch (...) {
            // A model that cannot be read is left out of the host name; it fails nothing.
            model.reset();
            logRepository_.logWarning("[DEBUG] ApiServerService: Device model unreadable: " +
                                      core::describeError(std::current_exception()));
        }
        std::string hostName = QSysInfo::machineHostName().toStdString();
        // Host "clinic-mac" with model "Mac mini" gives "clinic-mac - Mac mini". With no model,
        // the bare host name is kept.
        if (model && !model->empty()) {
            hostName += " - " + *model;
        }
        boost::json::object body;
        body["patientsCount"] = stats.patientsCount;
        body["photosCount"] = stats.photosCount;
        body["serverPlatform"] = kServerPlatform;
        body["serverOsVersion"] = QSysInfo::prettyProductName().toStdString();
        body["serverHostname"] = hostName;
        body["serverVersion"] = versionService_.version();
        body["serverChannel"] = versionService_.channel();
        co_return http::HttpResponse::json(200, toJsonText(body));
    };
    co_return co_await answered(logRepository_, work, logMessage, kGetPatientStats, names);
}

// Reads the whole file on each call, so a changed file shows up on the next request. A missing
// file and whitespace-only content both give nothing.
awaitable<std::optional<std::string>> StatusController::deviceModel() {
    std::ifstream in(deviceModelFile_);
    if (!in) {
        co_return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string model = text.str();
    // `name` views into `model`, so it is copied into the returned string before `model` goes
    // away. For example, "  Mac mini\n" gives "Mac mini".
    const std::string_view name = core::trimmed(model, core::kAsciiWhitespace);
    if (name.empty()) {
        co_return std::nullopt;
    }
    co_return std::string(name);
}

} // namespace orvane::api
