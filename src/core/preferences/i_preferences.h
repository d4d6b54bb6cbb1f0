#pragma once
// The key-value preferences store shared by the application logic and the host.
#include <optional>
#include <string>

namespace orvane::core {

class IPreferences {
public:
    virtual ~IPreferences() = default;
    virtual std::optional<std::string> getString(const std::string& key) = 0;
    virtual std::optional<bool> getBool(const std::string& key) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void remove(const std::string& key) = 0;
};

} // namespace orvane::core
