/*
 * Implements a byte budget that serves requests in turn by ticket. `reserve` takes a ticket under
 * the mutex, then sleeps on the condition variable until that ticket is the one being served and
 * its bytes fit. It then adds the bytes to `held_` and returns a Reservation that points back at
 * the budget. Ending a reservation calls `giveBack`, which lowers `held_` and wakes every waiter
 * so the one at the head of the line checks again.
 */
#include "core/async/memory_budget.h"

#include <utility>

namespace orvane::core {

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

// Clears `budget_` before giving the bytes back, so a second call, or the destructor after a move,
// returns nothing twice.
void MemoryBudget::Reservation::release() noexcept {
    if (budget_ != nullptr) {
        std::exchange(budget_, nullptr)->giveBack(std::exchange(bytes_, 0));
    }
}

MemoryBudget::MemoryBudget(std::size_t capacity) : capacity_(capacity) {}

std::optional<MemoryBudget::Reservation> MemoryBudget::reserve(std::size_t bytes) {
    if (bytes > capacity_) {
        return std::nullopt;
    }
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    // Both conditions are needed: a small request that would fit still waits behind an earlier
    // large one. For example, with capacity 100, 70 held and a 40-byte request at the head, a
    // 10-byte request behind it waits too.
    changed_.wait(lock, [&] { return ticket == servingTicket_ && bytes <= capacity_ - held_; });
    ++servingTicket_;
    held_ += bytes;
    // The next in line may fit in what is left.
    changed_.notify_all();
    return Reservation(this, bytes);
}

std::size_t MemoryBudget::available() const {
    std::lock_guard lock(mutex_);
    return capacity_ - held_;
}

std::size_t MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(nextTicket_ - servingTicket_);
}

void MemoryBudget::giveBack(std::size_t bytes) noexcept {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    changed_.notify_all();
}

} // namespace orvane::core
