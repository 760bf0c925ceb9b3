#pragma once
// A wake-up signal between tasks that keeps one wake-up: notify_one with nobody waiting is
// remembered, and the next wait returns at once. Thread-safe (state behind a std::mutex).

#include <utility>

#include <asio/awaitable.hpp>

#include "base/async/wait_queue.hpp"

namespace kavrin_core::async {

class Notify : private detail::WaitOwner {
public:
    Notify() = default;
    ~Notify() = default;

    // Wakes the longest waiter, or keeps one wake-up for the next wait.
    void notify_one();
    // Wakes every current waiter; keeps nothing.
    void notify_waiters();

    // Throws asio's operation_aborted only when the wait was cancelled. A wait cancelled just as it
    // was woken keeps the wake-up for the next one.
    asio::awaitable<void> notified();

    template <class Token>
    auto async_wait(Token&& token) {
        return async_wait_impl(std::forward<Token>(token));
    }

private:
    bool grant_now() override;
    void give_back() override { notify_one(); }

    bool permit_ = false;  // guarded by mutex_
};

namespace detail {

// Set once; every wait after that returns at once.
class Event : private WaitOwner {
public:
    void set();
    bool is_set();
    template <class Token>
    auto async_wait(Token&& token) {
        return async_wait_impl(std::forward<Token>(token));
    }

private:
    bool grant_now() override { return set_; }
    void give_back() override {}
    bool set_ = false;
};

}  // namespace detail
}  // namespace kavrin_core::async
