/*
 * Tests the service that holds the access key and the restricted flag. The key is made lazily by
 * the injected generator, stored in preferences, and read back by later instances on the same
 * preferences. The restricted choice is stored too. Turning restriction on, or renewing the key,
 * raises a generation number that is passed to revocation listeners. The counting generator makes
 * every call visible through made_, so a test can tell a generated key from one read back.
 */
#include "features/api_server/application/access/access_key_service.h"

#include "support/core/preferences/in_memory_preferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvane::api::AccessKeyService;
using orvane::core::InMemoryPreferences;

namespace {

class AccessKeyServiceTest : public ::testing::Test {
protected:
    // Keys "key-1", "key-2", ... in the order they are made.
    AccessKeyService::KeyGenerator countingKeys() {
        return [this] {
            // made_ is shared by all services built from one fixture, so a second generated key
            // would be "key-2" whichever instance made it.
            return "key-" + std::to_string(++made_);
        };
    }

    InMemoryPreferences preferences_;
    int made_ = 0;
};

TEST_F(AccessKeyServiceTest, OpenByDefaultAndTheKeyIsMadeOnceStoredAndKeptAcrossRestarts) {
    AccessKeyService service(preferences_, countingKeys());
    EXPECT_FALSE(service.isRestricted());
    EXPECT_EQ(service.pairingKey(), std::nullopt);
    // pairingKey stays empty while access is open, and asking for it does not make a key.
    EXPECT_EQ(made_, 0); // nothing made while nobody asks for it

    EXPECT_EQ(service.key(), "key-1");
    EXPECT_EQ(service.key(), "key-1");
    EXPECT_EQ(preferences_.getString(AccessKeyService::kKeyPreference), "key-1");

    AccessKeyService restarted(preferences_, countingKeys());
    EXPECT_EQ(restarted.key(), "key-1");
    // made_ is still 1: the restarted instance read "key-1" from preferences instead of generating
    // one.
    EXPECT_EQ(made_, 1);
}

TEST_F(AccessKeyServiceTest, RestrictingStoresTheChoiceWithAKeyAndRevokesOnlyWhenItTurnsOn) {
    AccessKeyService service(preferences_, countingKeys());
    std::vector<std::uint64_t> revocations;
    service.onRevocation([&](std::uint64_t generation) { revocations.push_back(generation); });
    const std::uint64_t before = service.generation();

    service.setRestricted(true);
    EXPECT_TRUE(service.isRestricted());
    EXPECT_EQ(preferences_.getBool(AccessKeyService::kRestrictPreference), true);
    EXPECT_EQ(preferences_.getString(AccessKeyService::kKeyPreference), "key-1");
    EXPECT_EQ(service.pairingKey(), "key-1");
    ASSERT_EQ(revocations.size(), 1u);
    // The listener receives the new generation, which generation() reports afterwards as well.
    EXPECT_GT(revocations[0], before);
    EXPECT_EQ(service.generation(), revocations[0]);

    service.setRestricted(true); // already on: nothing let in before is unsafe now
    service.setRestricted(false);
    // A second turn-on and the turn-off both leave the count at one revocation.
    EXPECT_EQ(revocations.size(), 1u);
    EXPECT_FALSE(service.isRestricted());
    EXPECT_EQ(preferences_.getBool(AccessKeyService::kRestrictPreference), false);

    AccessKeyService restarted(preferences_, countingKeys());
    EXPECT_FALSE(restarted.isRestricted());
    // The earlier instance still writes to the shared preferences, so its change is what the next
    // instance reads on start.
    service.setRestricted(true);
    AccessKeyService restartedAgain(preferences_, countingKeys());
    EXPECT_TRUE(restartedAgain.isRestricted());
    EXPECT_EQ(restartedAgain.key(), "key-1");
}

TEST_F(AccessKeyServiceTest, RenewalReplacesTheKeyEverywhereAndRevokes) {
    AccessKeyService service(preferences_, countingKeys());
    service.setRestricted(true);
    std::vector<std::uint64_t> revocations;
    service.onRevocation([&](std::uint64_t generation) { revocations.push_back(generation); });
    const std::uint64_t before = service.generation();

    EXPECT_EQ(service.renewKey(), "key-2");
    EXPECT_TRUE(service.accepts("key-2"));
    // accepts compares only with the current key, so the old key is refused at once after renewal.
    EXPECT_FALSE(service.accepts("key-1"));
    EXPECT_EQ(service.pairingKey(), "key-2");
    EXPECT_EQ(preferences_.getString(AccessKeyService::kKeyPreference), "key-2");
    ASSERT_EQ(revocations.size(), 1u);
    EXPECT_GT(revocations[0], before);
}

} // namespace
