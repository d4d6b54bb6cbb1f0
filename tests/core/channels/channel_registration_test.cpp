/*
 * Checks that a ChannelRegistration keeps its handler on a BinaryMessenger channel for exactly as
 * long as the registration itself lives. Each test sends "ping" through the send helper, which
 * records whether the reply was a NoHandlerReply. It then drains the FakeExecutor by hand, so each
 * queued dispatch runs at a chosen moment relative to destruction, moving or reassignment of the
 * registration.
 */
#include "core/channels/channel_registration.h"

#include "support/core/channels/fake_executor.h"

#include <gtest/gtest.h>

#include <variant>

using namespace orvane::core;
using orvane::test::FakeExecutor;

namespace {

// How one call sent on a channel was answered: "answered", "no handler", or "none yet".
struct Sent {
    std::string outcome = "none yet";
};
// The reply callback holds sent by reference, so the Sent must outlive the executor run that
// delivers the reply.
void send(BinaryMessenger& messenger, const std::string& channel, Sent& sent) {
    messenger.send(channel, MethodCall{"ping", {}}, [&sent](MethodReply reply) {
        sent.outcome = std::holds_alternative<NoHandlerReply>(reply) ? "no handler" : "answered";
    });
}

// Three calls are sent: one before destruction and run at once, one queued while the registration
// lives but run after it is gone, and one sent after. Only the first reaches the handler, so calls
// ends at 1.
TEST(ChannelRegistrationTest, AHandlerAnswersWhileRegisteredAndNotOnceItIsGone) {
    BinaryMessenger messenger;
    FakeExecutor executor;
    int calls = 0;
    Sent beforeDestruction;
    Sent queuedAtDestruction;
    Sent afterDestruction;
    {
        ChannelRegistration registration(messenger, "c", executor,
                                         [&calls](const MethodCall&, MethodResult r) {
                                             ++calls;
                                             r.success(Value(true));
                                         });
        EXPECT_TRUE(registration.active());
        send(messenger, "c", beforeDestruction);
        // Runs only the first call. The second is queued after this and is still waiting when the
        // block closes.
        executor.runAll();
        send(messenger, "c", queuedAtDestruction);
    }
    executor.runAll();
    send(messenger, "c", afterDestruction);
    executor.runAll();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(beforeDestruction.outcome, "answered");
    EXPECT_EQ(queuedAtDestruction.outcome, "no handler") << "a queued call must not reach a destroyed owner";
    EXPECT_EQ(afterDestruction.outcome, "no handler");
}

// Moving a registration hands over the duty to remove the handler. Destroying the moved-from
// object must leave the handler in place, and releasing the new holder must remove it.
TEST(ChannelRegistrationTest, AMovedRegistrationIsRemovedOnceByItsNewHolder) {
    BinaryMessenger messenger;
    FakeExecutor executor;
    int calls = 0;
    ChannelRegistration kept;
    {
        ChannelRegistration first(messenger, "c", executor, [&calls](const MethodCall&, MethodResult r) {
            ++calls;
            r.success(Value(true));
        });
        // After the move, first reports inactive, so its destruction at the end of the block
        // removes nothing.
        kept = std::move(first);
        EXPECT_FALSE(first.active());
    }
    Sent stillThere;
    send(messenger, "c", stillThere);
    executor.runAll();
    EXPECT_EQ(stillThere.outcome, "answered") << "destroying the moved-from registration removed nothing";
    // Assigning an empty registration releases the one kept held, so the next call gets no
    // handler. calls stays at 1, from the stillThere call only.
    kept = ChannelRegistration();
    Sent gone;
    send(messenger, "c", gone);
    executor.runAll();
    EXPECT_EQ(gone.outcome, "no handler");
    EXPECT_EQ(calls, 1);
}

TEST(ChannelRegistrationTest, RegisteringAgainOnTheSameChannelKeepsTheNewHandler) {
    BinaryMessenger messenger;
    FakeExecutor executor;
    std::string answeredBy;
    // Builds handlers that record which one answered, so the test can tell the old handler from
    // the new one.
    auto handler = [&answeredBy](std::string name) {
        return [&answeredBy, name](const MethodCall&, MethodResult r) {
            answeredBy = name;
            r.success(Value(true));
        };
    };
    ChannelRegistration registration(messenger, "c", executor, handler("first"));
    // The temporary registers "second" before the assignment releases the "first" registration on
    // the same channel. That release must not remove the newer handler.
    registration = ChannelRegistration(messenger, "c", executor, handler("second"));
    Sent sent;
    send(messenger, "c", sent);
    executor.runAll();
    EXPECT_EQ(sent.outcome, "answered");
    EXPECT_EQ(answeredBy, "second");
}

} // namespace
