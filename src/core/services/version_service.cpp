/*
 * Joins the build-time version and build number with "+" and pairs the result with the fixed
 * channel "stable".
 */
#include "core/services/version_service.h"

#include "core/version_info.h"

namespace orvane::core {

VersionService VersionService::create() {
    return VersionService(std::string(kAppVersion) + "+" + kAppBuildNumber, "stable");
}

VersionService::VersionService(std::string version, std::string channel)
    : version_(std::move(version)), channel_(std::move(channel)) {}

} // namespace orvane::core
