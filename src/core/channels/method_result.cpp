/*
 * Shares one State among all copies of a MethodResult. The first answer from any copy wins through
 * the atomic flag, and the last copy to go answers an error if none did.
 */
#include "core/channels/method_result.h"

#include <atomic>

namespace orvane::core {

struct MethodResult::State {
    Reply reply;
    std::atomic<bool> answered{false};

    explicit State(Reply r) : reply(std::move(r)) {}
    ~State() {
        if (!answered.exchange(true) && reply) {
            reply(ErrorReply{"no_answer", "The handler finished without answering", {}});
        }
    }
};

MethodResult::MethodResult(Reply reply) : state_(std::make_shared<State>(std::move(reply))) {}

void MethodResult::success(Value value) {
    answer(std::move(value));
}

void MethodResult::error(std::string code, std::string message, Value details) {
    answer(ErrorReply{std::move(code), std::move(message), std::move(details)});
}

void MethodResult::notImplemented() {
    answer(NotImplementedReply{});
}

bool MethodResult::answered() const {
    return state_->answered.load();
}

void MethodResult::answer(MethodReply reply) {
    if (state_->answered.exchange(true)) {
        return;
    }
    // The callback is moved out of State, so it is called only once and then dropped; the flag has
    // already kept any second answer out.
    auto callback = std::move(state_->reply);
    if (callback) {
        callback(std::move(reply));
    }
}

} // namespace orvane::core
