/*
 * Registers one handler on the messenger's channel that appends each incoming call to a list and
 * looks up a stored Answer by method name. The test sets answers through answer, answerValue or
 * answerError and reads the log through calls or methods. One mutex guards both the list and the
 * map, which the handler and the test's setters and readers share.
 */
#pragma once
// A fake host or plug-in end of a method channel: records every call and answers each method as told
// (success with null unless set otherwise). Safe to inspect from the test thread.
#include "core/channels/binary_messenger.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

class ChannelCallRecorder {
public:
    using Answer = std::function<void(const core::MethodCall&, core::MethodResult&)>;

    ChannelCallRecorder(core::BinaryMessenger& messenger, std::string channel, core::IExecutor& executor)
        : messenger_(messenger), channel_(std::move(channel)) {
        messenger_.setMethodCallHandler(channel_, &executor,
                                        [this](const core::MethodCall& call, core::MethodResult r) {
                                            // The answer is copied out under the lock and run
                                            // after the lock is released, so an answer may itself
                                            // call answer or calls without locking the
                                            // non-recursive mutex twice.
                                            Answer answer;
                                            {
                                                std::lock_guard lock(mutex_);
                                                calls_.push_back(call);
                                                auto it = answers_.find(call.method);
                                                if (it != answers_.end()) {
                                                    answer = it->second;
                                                }
                                            }
                                            if (answer) {
                                                answer(call, r);
                                            } else {
                                                r.success();
                                            }
                                        });
    }
    // Sets an empty handler and a null executor for the channel, replacing the lambda that
    // captures this before the recorder goes.
    ~ChannelCallRecorder() { messenger_.setMethodCallHandler(channel_, nullptr, {}); }
    // Not copyable: the registered lambda points at this object, so a copy would never see any
    // calls.
    ChannelCallRecorder(const ChannelCallRecorder&) = delete;
    ChannelCallRecorder& operator=(const ChannelCallRecorder&) = delete;

    // A later answer for the same method replaces the earlier one; the lookup happens when a call
    // is handled, so it applies to calls handled after it is set.
    void answer(const std::string& method, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[method] = std::move(answer);
    }
    // Answers the method with a fixed value.
    void answerValue(const std::string& method, core::Value value) {
        answer(method, [value](const core::MethodCall&, core::MethodResult& r) { r.success(value); });
    }
    void answerError(const std::string& method, std::string code, std::string message) {
        answer(method,
               [code, message](const core::MethodCall&, core::MethodResult& r) { r.error(code, message); });
    }

    // Returns a copy taken under the lock, so the test can iterate while new calls arrive.
    std::vector<core::MethodCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Method names in arrival order with repeats kept: two calls to the same method list it twice.
    std::vector<std::string> methods() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : calls_) {
            out.push_back(c.method);
        }
        return out;
    }

private:
    core::BinaryMessenger& messenger_;
    std::string channel_;
    mutable std::mutex mutex_;
    std::vector<core::MethodCall> calls_;
    std::map<std::string, Answer> answers_;
};

} // namespace orvane::test
