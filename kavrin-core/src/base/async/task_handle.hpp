#pragma once
// A coroutine running on an executor, with abort and a time-limited join.
//
// The task runs on a strand of the given executor, so that abort (emitted on that strand) never
// races with the task's own cancellation slots. Abort takes effect at the task's next suspension
// point: the pending operation completes with operation_aborted and every later co_await throws,
// so the coroutine unwinds and its RAII guards (locks, slots, sockets) release what they hold.
// Dropping a handle does not stop the task.

#include <chrono>
#include <exception>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace kavrin_core::async {

class TaskHandle {
public:
    TaskHandle() = default;

    static TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> body);

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // Thread-safe and idempotent; nothing happens for an empty or finished handle.
    void abort() const;
    bool is_finished() const;
    // True when the task ended by abort (it unwound through operation_aborted).
    bool was_aborted() const;
    // The failure that ended the task other than by abort, if any.
    std::exception_ptr failure() const;

    // Waits until the task has ended or the limit has passed; true when it ended. An empty handle
    // counts as ended.
    asio::awaitable<bool> join(std::chrono::steady_clock::duration limit) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kavrin_core::async
