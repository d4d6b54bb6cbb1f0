/*
 * Keeps the restriction flag and the key, both cached from the preferences, behind one mutex.
 * _keyLocked needs that mutex held, and it makes and stores a key when none is stored. A
 * revocation raises the generation under the lock, then calls a copy of the listeners outside it.
 * A listener can therefore call back into the service without deadlocking on the non-recursive
 * mutex.
 */
#include "features/api_server/application/access/access_key_service.h"

#include "features/api_server/application/access/access_key.h"

namespace orvane::api {

AccessKeyService::AccessKeyService(core::IPreferences& preferences, KeyGenerator generateKey)
    : preferences_(preferences),
      generateKey_(generateKey ? std::move(generateKey) : KeyGenerator(generateAccessKey)) {}

bool AccessKeyService::isRestricted() {
    std::lock_guard lock(mutex_);
    if (!restricted_) {
        restricted_ = preferences_.getBool(kRestrictPreference).value_or(false);
    }
    return *restricted_;
}

void AccessKeyService::setRestricted(bool restricted) {
    {
        std::lock_guard lock(mutex_);
        if (restricted) {
            _keyLocked(); // stored before the choice, so a restricted server always has its key
        }
        preferences_.setBool(kRestrictPreference, restricted);
        const bool wasRestricted = restricted_.value_or(false);
        restricted_ = restricted;
        // Only a change from off (as cached here) to on revokes; turning the restriction off, or
        // on again, returns without telling listeners.
        if (!restricted || wasRestricted) {
            return;
        }
    }
    _revoke();
}

std::string AccessKeyService::key() {
    std::lock_guard lock(mutex_);
    return _keyLocked();
}

std::optional<std::string> AccessKeyService::pairingKey() {
    if (!isRestricted()) {
        return std::nullopt;
    }
    return key();
}

std::string AccessKeyService::renewKey() {
    std::string fresh;
    {
        std::lock_guard lock(mutex_);
        fresh = generateKey_();
        preferences_.setString(kKeyPreference, fresh);
        key_ = fresh;
    }
    _revoke();
    return fresh;
}

bool AccessKeyService::accepts(std::string_view presented) {
    std::string expected;
    {
        std::lock_guard lock(mutex_);
        // The key is copied under the lock and compared outside it, so the comparison holds no
        // lock.
        expected = _keyLocked();
    }
    return accessKeysMatch(presented, expected);
}

std::uint64_t AccessKeyService::generation() {
    std::lock_guard lock(mutex_);
    return generation_;
}

void AccessKeyService::onRevocation(RevocationListener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

std::string AccessKeyService::_keyLocked() {
    if (!key_) {
        auto stored = preferences_.getString(kKeyPreference);
        // An empty stored key counts as none, so a fresh one is made rather than keeping a key
        // that accessKeysMatch would never accept.
        if (stored && !stored->empty()) {
            key_ = *stored;
        } else {
            std::string fresh = generateKey_();
            preferences_.setString(kKeyPreference, fresh);
            key_ = std::move(fresh);
        }
    }
    return *key_;
}

void AccessKeyService::_revoke() {
    std::vector<RevocationListener> listeners;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        // Copied so that a listener added during the calls does not change the list being walked.
        listeners = listeners_;
    }
    for (const auto& listener : listeners) {
        listener(generation);
    }
}

} // namespace orvane::api
