#pragma once
// The version text shown in the window and reported by the statistics endpoint ("1.2.0+5"), and the
// release channel of this build, which is always "stable".
#include <string>

namespace orvane::core {

class VersionService {
public:
    // Reads the version and build number fixed at build time.
    static VersionService create();
    VersionService(std::string version, std::string channel);

    const std::string& version() const { return version_; }
    const std::string& channel() const { return channel_; }

private:
    std::string version_;
    std::string channel_;
};

} // namespace orvane::core
