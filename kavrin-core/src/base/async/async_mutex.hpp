#pragma once
// FIFO asynchronous mutex for coroutines on a (multi-threaded) io_context.
//
// State behind a std::mutex: lock, try_lock and unlock may be called from any thread. Waiters are
// granted strictly in arrival order. A wait can be cancelled through its cancellation slot (abort
// of its task, or a `||` race); a waiter cancelled as it is granted passes the lock on.

#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async/wait_queue.hpp"

namespace kavrin_core::async {

class AsyncMutex : private detail::WaitOwner {
public:
    class [[nodiscard]] Guard {
    public:
        Guard() = default;
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }

        bool owns_lock() const noexcept { return m_ != nullptr; }
        explicit operator bool() const noexcept { return owns_lock(); }
        void unlock() noexcept {
            if (auto* m = std::exchange(m_, nullptr)) m->unlock();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() = default;
    // Must outlive every pending lock operation and every guard.
    ~AsyncMutex() = default;

    // Takes the lock only when it is free and nobody is queued for it (no overtaking).
    std::optional<Guard> try_lock();

    // Waits in line. Throws asio's operation_aborted only when the wait was cancelled, which is how
    // an aborted task unwinds.
    asio::awaitable<Guard> lock();

    // Completion `void(std::error_code)`; on success the caller owns the lock and must adopt it.
    template <class Token>
    auto async_lock(Token&& token) {
        return async_wait_impl(std::forward<Token>(token));
    }
    // Wraps a lock that async_lock granted.
    Guard adopt_lock() noexcept { return Guard(this); }

    bool is_locked();

private:
    bool grant_now() override;
    void give_back() override { unlock(); }
    void unlock() noexcept;

    bool locked_ = false;  // guarded by mutex_
};

}  // namespace kavrin_core::async
