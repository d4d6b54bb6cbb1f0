#pragma once
// A counting budget of bytes shared by jobs that run at the same time on several threads (the image
// workers' decodes): a job reserves what it is about to allocate before allocating it, waits while
// the budget is spent, and gives the bytes back when its reservation ends. Requests are served in the
// order they arrive, so a large one is not passed over for ever by a stream of small ones. A request
// larger than the whole budget is refused at once, as it could never be served.
//
// It never deadlocks as long as a thread that holds a reservation does not ask for another one before
// giving the first back: waiters hold nothing, holders never wait, so every holder finishes and lets
// the waiters in. The decoders reserve once per picture for everything the job will hold.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace orvane::core {

class MemoryBudget {
public:
    // Bytes held until it is destroyed or released; moves, never copies.
    class Reservation {
    public:
        Reservation() = default;
        ~Reservation() { release(); }
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        std::size_t bytes() const noexcept { return bytes_; }
        // Gives the bytes back now (nothing happens the second time).
        void release() noexcept;

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}

        MemoryBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    explicit MemoryBudget(std::size_t capacity);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Waits until `bytes` are free and it is this request's turn, then holds them. Nothing, at once and
    // without waiting, when `bytes` is more than the whole budget.
    std::optional<Reservation> reserve(std::size_t bytes);

    std::size_t capacity() const noexcept { return capacity_; }
    // Bytes not held by any reservation.
    std::size_t available() const;
    // Requests waiting for their turn or for bytes (tests use it to know a request is blocked).
    std::size_t waiting() const;

private:
    void giveBack(std::size_t bytes) noexcept;

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t held_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t servingTicket_ = 0;
};

} // namespace orvane::core
