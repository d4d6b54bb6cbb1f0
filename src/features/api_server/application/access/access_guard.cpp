/*
 * Decides for each request whether it may reach the API. check first lets open requests and an
 * unrestricted server through, then the right key from any address. After that it refuses a
 * blocked address with 429, a request without a key with 401, and a wrong key with 401 after
 * counting it. Failures are kept per remote address in attemptsByAddress_: a deque of failure
 * times within the window plus an optional end of block. A block that has run out is cleared on
 * the address's next check.
 */
#include "features/api_server/application/access/access_guard.h"

#include "core/text/ascii.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/http/error_answer.h"
#include "features/log/domain/i_log_repository.h"

namespace orvane::api {

namespace {

// Addresses remembered before stale ones are swept out: a flood of addresses cannot grow the table
// without bound.
constexpr std::size_t kSweepThreshold = 1024;

bool isMethod(std::string_view method, std::string_view upper) {
    return core::equalsIgnoreCase(method, upper);
}

// Every 401 names the Bearer scheme in WWW-Authenticate.
http::HttpResponse unauthorized(const std::string& message) {
    http::HttpResponse response = ErrorAnswer::make(ApiErrorCode::unauthorized, message);
    response.headers.add("WWW-Authenticate", "Bearer");
    return response;
}

} // namespace

AccessGuard::AccessGuard(AccessKeyService& keys, log::ILogRepository& logRepository,
                         std::function<Clock::time_point()> now, Limits limits)
    : keys_(keys), logRepository_(logRepository), now_(now ? std::move(now) : [] { return Clock::now(); }),
      limits_(limits) {}

bool AccessGuard::isOpenRequest(const http::HttpRequest& request) {
    if (request.method == "OPTIONS") {
        return true; // the CORS layer answers every one of them, whatever the path
    }
    return (isMethod(request.method, "GET") || isMethod(request.method, "HEAD")) &&
           request.path == "/api/status";
}

std::optional<std::string_view> AccessGuard::presentedKey(const http::HttpRequest& request) {
    if (auto authorization = request.headers.get("Authorization")) {
        std::string_view value = core::trimmed(*authorization);
        constexpr std::string_view scheme = "Bearer";
        // At least one character must follow "Bearer", and it must be a space or tab: "Bearer abc"
        // yields "abc" after trimming, while "Bearerabc" counts as a wrong key.
        if (value.size() > scheme.size() && core::equalsIgnoreCase(value.substr(0, scheme.size()), scheme) &&
            (value[scheme.size()] == ' ' || value[scheme.size()] == '\t')) {
            return core::trimmed(value.substr(scheme.size()));
        }
        return std::string_view(); // present but not a bearer token: a wrong key
    }
    // The query parameter is looked at only when no Authorization header was sent.
    if (request.path == "/api/ws") {
        return request.queryParameter("key");
    }
    return std::nullopt;
}

std::optional<http::HttpResponse> AccessGuard::check(const http::HttpRequest& request) {
    if (isOpenRequest(request) || !keys_.isRestricted()) {
        return std::nullopt;
    }
    const auto key = presentedKey(request);
    // The right key passes even from a blocked address: a paired device must not be locked out by
    // wrong keys sent from its address (its own old key after a renewal, or another program).
    if (key && keys_.accepts(*key)) {
        return std::nullopt;
    }
    const Clock::time_point now = now_();
    auto known = attemptsByAddress_.find(request.remoteAddress);
    if (known != attemptsByAddress_.end() && known->second.blockedUntil) {
        // A block that has run out is cleared here, at the address's next request.
        if (now < *known->second.blockedUntil) {
            return _tooManyAttempts(*known->second.blockedUntil, now);
        }
        known->second.blockedUntil.reset();
    }
    // A missing key is answered but not counted: only wrong keys lead to a block.
    if (!key) {
        return unauthorized("Access key required");
    }
    if (_countFailure(request.remoteAddress, now)) {
        logRepository_.logWarning("[DEBUG] ApiServerService: Too many invalid access keys from " +
                                  request.remoteAddress + ", refused for one minute");
        return _tooManyAttempts(now + limits_.blockFor, now);
    }
    return unauthorized("Invalid access key");
}

bool AccessGuard::_countFailure(const std::string& address, Clock::time_point now) {
    // The sweep runs only while counting a failure, once the table holds 1024 addresses.
    if (attemptsByAddress_.size() >= kSweepThreshold) {
        _forgetStaleAddresses(now);
    }
    Attempts& attempts = attemptsByAddress_[address];
    // Failures older than the window fall off the front; the deque stays in time order because
    // each new failure is pushed at the back.
    while (!attempts.failures.empty() && now - attempts.failures.front() >= limits_.window) {
        attempts.failures.pop_front();
    }
    attempts.failures.push_back(now);
    // With maxFailures 10, the eleventh wrong key within the window blocks; the history is cleared
    // so that counting starts afresh after the block.
    if (attempts.failures.size() <= limits_.maxFailures) {
        return false;
    }
    attempts.failures.clear();
    attempts.blockedUntil = now + limits_.blockFor;
    return true;
}

void AccessGuard::_forgetStaleAddresses(Clock::time_point now) {
    std::erase_if(attemptsByAddress_, [&](const auto& entry) {
        const Attempts& attempts = entry.second;
        // An entry is kept while it is blocked or its latest failure is still within the window;
        // any other entry holds nothing that would still count.
        const bool blocked = attempts.blockedUntil && now < *attempts.blockedUntil;
        const bool recent = !attempts.failures.empty() && now - attempts.failures.back() < limits_.window;
        return !blocked && !recent;
    });
}

http::HttpResponse AccessGuard::_tooManyAttempts(Clock::time_point until, Clock::time_point now) const {
    http::HttpResponse response =
        ErrorAnswer::make(ApiErrorCode::tooManyRequests, "Too many invalid access keys, try again later");
    // Rounded up and never below 1: 59.2 seconds left gives "Retry-After: 60".
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(until - now).count();
    response.headers.add("Retry-After", std::to_string(std::max<long long>(seconds, 1)));
    return response;
}

} // namespace orvane::api
