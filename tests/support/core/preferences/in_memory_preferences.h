/*
 * Keeps each key in one map whose value is either a string or a bool, with every access under one
 * mutex; reading a key as the other type gives nullopt, as a missing key does.
 */
#pragma once
// Preferences held in memory, for tests that must not touch the user's settings.
#include "core/preferences/i_preferences.h"

#include <map>
#include <mutex>
#include <variant>

namespace orvane::core {

class InMemoryPreferences : public IPreferences {
public:
    std::optional<std::string> getString(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        // A key set with setBool reads here as absent, not as "true" or "false"; no conversion is
        // done.
        if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) {
            return std::nullopt;
        }
        return std::get<std::string>(it->second);
    }
    std::optional<bool> getBool(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it == values_.end() || !std::holds_alternative<bool>(it->second)) {
            return std::nullopt;
        }
        return std::get<bool>(it->second);
    }
    void setString(const std::string& key, const std::string& value) override {
        std::lock_guard lock(mutex_);
        // Setting replaces any earlier value of either type, so a key holds only the last type
        // written.
        values_[key] = value;
    }
    void setBool(const std::string& key, bool value) override {
        std::lock_guard lock(mutex_);
        values_[key] = value;
    }
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::variant<std::string, bool>> values_;
};

} // namespace orvane::core
