#pragma once
// AccessGuard: lets a request reach the API only with the pairing key while access is reserved to
// paired devices. It looks at the request header alone, before any body is read. CORS preflights and
// the status endpoint stay open; everything else needs "Authorization: Bearer <key>", or for the
// WebSocket upgrade, which browsers cannot give headers, the same header or a "key" query parameter.
// An address that presents more than ten wrong keys within a minute is refused with 429 for a minute,
// except for requests that carry the right key.
// Runs on the app loop.
#include "core/http/http_request.h"
#include "core/http/http_response.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::log {
class ILogRepository;
}

namespace orvane::api {

class AccessKeyService;

struct AccessGuardLimits {
    // More wrong keys than this within `window` from one address blocks it for `blockFor`.
    std::size_t maxFailures = 10;
    std::chrono::seconds window{60};
    std::chrono::seconds blockFor{60};
};

class AccessGuard {
public:
    using Clock = std::chrono::steady_clock;
    using Limits = AccessGuardLimits;

    AccessGuard(AccessKeyService& keys, log::ILogRepository& logRepository,
                std::function<Clock::time_point()> now = {}, Limits limits = {});

    // Nothing when the request may go on (access open, an open request, or the right key); else the
    // 401 or 429 answer.
    std::optional<http::HttpResponse> check(const http::HttpRequest& request);

    // CORS preflights and GET or HEAD "/api/status" never need the key.
    static bool isOpenRequest(const http::HttpRequest& request);
    // The key the request presents: the bearer token of "Authorization", or on "/api/ws" the "key"
    // query parameter; nothing when there is neither.
    static std::optional<std::string_view> presentedKey(const http::HttpRequest& request);

private:
    struct Attempts {
        std::deque<Clock::time_point> failures;
        std::optional<Clock::time_point> blockedUntil;
    };

    // Counts a wrong key; true when it puts the address over the limit.
    bool _countFailure(const std::string& address, Clock::time_point now);
    void _forgetStaleAddresses(Clock::time_point now);
    http::HttpResponse _tooManyAttempts(Clock::time_point until, Clock::time_point now) const;

    AccessKeyService& keys_;
    log::ILogRepository& logRepository_;
    std::function<Clock::time_point()> now_;
    Limits limits_;
    std::unordered_map<std::string, Attempts> attemptsByAddress_;
};

} // namespace orvane::api
