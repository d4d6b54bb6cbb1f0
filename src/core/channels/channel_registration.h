#pragma once
// Holds one channel's method-call handler installed on a messenger for as long as it lives, and removes
// it when destroyed. A call already queued for a removed handler is not delivered (the caller gets the
// messenger's no-handler reply), so the owner of the handler needs no lifetime token of its own as long
// as it is destroyed on the thread of the executor its calls run on. Declare it as the owner's last
// member: it then goes first, before anything the handler uses.
#include "core/channels/binary_messenger.h"

#include <string>

namespace orvane::core {

class ChannelRegistration {
public:
    ChannelRegistration() = default;
    // Installs `handler` for `channel`; calls run on `executor`, which must outlive the registration.
    ChannelRegistration(BinaryMessenger& messenger, std::string channel, IExecutor& executor,
                        BinaryMessenger::Handler handler);
    ~ChannelRegistration();
    ChannelRegistration(ChannelRegistration&& other) noexcept;
    ChannelRegistration& operator=(ChannelRegistration&& other) noexcept;
    ChannelRegistration(const ChannelRegistration&) = delete;
    ChannelRegistration& operator=(const ChannelRegistration&) = delete;

    bool active() const { return messenger_ != nullptr; }

private:
    void _remove();

    BinaryMessenger* messenger_ = nullptr;
    std::string channel_;
};

} // namespace orvane::core
