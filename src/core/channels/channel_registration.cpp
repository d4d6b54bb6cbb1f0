#include "core/channels/channel_registration.h"

#include <utility>

namespace orvane::core {

ChannelRegistration::ChannelRegistration(BinaryMessenger& messenger, std::string channel, IExecutor& executor,
                                         BinaryMessenger::Handler handler)
    : messenger_(&messenger), channel_(std::move(channel)) {
    messenger.setMethodCallHandler(channel_, &executor, std::move(handler));
}

ChannelRegistration::~ChannelRegistration() {
    _remove();
}

ChannelRegistration::ChannelRegistration(ChannelRegistration&& other) noexcept
    : messenger_(std::exchange(other.messenger_, nullptr)), channel_(std::move(other.channel_)) {}

ChannelRegistration& ChannelRegistration::operator=(ChannelRegistration&& other) noexcept {
    if (this != &other) {
        // A registration replaced by a newer one for the same channel has nothing of its own left to
        // remove: removing would take the newer handler away.
        if (messenger_ != other.messenger_ || channel_ != other.channel_) {
            _remove();
        }
        messenger_ = std::exchange(other.messenger_, nullptr);
        channel_ = std::move(other.channel_);
    }
    return *this;
}

void ChannelRegistration::_remove() {
    if (messenger_ != nullptr) {
        messenger_->setMethodCallHandler(channel_, nullptr, {});
        messenger_ = nullptr;
    }
}

} // namespace orvane::core
