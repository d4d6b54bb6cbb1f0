#pragma once
// AccessKeyService: whether the server is reserved to paired devices, and the pairing key they must
// present. Both are kept in the preferences; the key is made on first use and replaced on renewal.
// Turning the restriction on or renewing the key revokes what was let in before: listeners hear of it
// (the server closes the WebSockets opened before). Safe from any thread; listeners are called on the
// thread that made the change.
#include "core/preferences/i_preferences.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::api {

class AccessKeyService {
public:
    static constexpr const char* kRestrictPreference = "restrict_access";
    static constexpr const char* kKeyPreference = "access_key";

    using KeyGenerator = std::function<std::string()>;
    // Told the new generation after each revocation.
    using RevocationListener = std::function<void(std::uint64_t generation)>;

    explicit AccessKeyService(core::IPreferences& preferences, KeyGenerator generateKey = {});

    // Off unless turned on (the open protocol is the default).
    bool isRestricted();
    // Stores the choice; turning it on makes the key if there is none yet, and revokes.
    void setRestricted(bool restricted);

    // The key, made and stored on first use.
    std::string key();
    // The key when access is restricted, else nothing: what the pairing code carries.
    std::optional<std::string> pairingKey();
    // Replaces the key, stores it and revokes; returns the new key.
    std::string renewKey();

    // Whether `presented` is the key, compared in constant time.
    bool accepts(std::string_view presented);

    // Counts the revocations: a connection let in under an older generation is no longer allowed.
    std::uint64_t generation();
    void onRevocation(RevocationListener listener);

private:
    std::string _keyLocked();
    void _revoke();

    core::IPreferences& preferences_;
    KeyGenerator generateKey_;
    std::mutex mutex_;
    // Read from the preferences once, then kept here (every request looks at them).
    std::optional<bool> restricted_;
    std::optional<std::string> key_;
    std::uint64_t generation_ = 1;
    std::vector<RevocationListener> listeners_;
};

} // namespace orvane::api
