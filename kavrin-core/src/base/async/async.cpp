// The coroutine parts of the asynchronous primitives, kept in one translation unit (they are slow
// to compile).

#include <system_error>

#include <asio/experimental/as_tuple.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async/async_mutex.hpp"
#include "base/async/notify.hpp"
#include "base/async/strand.hpp"
#include "base/async/task_handle.hpp"

namespace kavrin_core::async {

// AsyncMutex

bool AsyncMutex::grant_now() {
    // Runs with mutex_ held, as try_lock does. A true result means the lock is already taken, so
    // the caller only has to wrap it in a Guard.
    if (locked_ || !queue_.empty()) return false;
    locked_ = true;
    return true;
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (!grant_now()) return std::nullopt;
    return Guard(this);
}

bool AsyncMutex::is_locked() {
    std::lock_guard lock(mutex_);
    return locked_;
}

void AsyncMutex::unlock() noexcept {
    // Declared outside the block so that post_finish runs after mutex_ is released.
    std::shared_ptr<detail::Waiter> next;
    {
        std::lock_guard lock(mutex_);
        // With A holding the lock and B and C queued, A's unlock pops B and leaves locked_ true,
        // so a try_lock in between fails and cannot overtake B.
        next = pop_granted();
        if (!next) locked_ = false;  // else the lock goes straight to the next waiter
    }
    if (next) next->post_finish({});
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    if (auto g = try_lock()) co_return std::move(*g);
    // as_tuple delivers a cancelled wait as an error code; no Guard exists on that path, so
    // nothing is unlocked when the throw unwinds.
    auto [ec] = co_await async_lock(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) throw std::system_error(ec);
    co_return Guard(this);
}

// Notify

bool Notify::grant_now() {
    if (!permit_) return false;
    // The permit is a flag, not a count: two notify_one calls with nobody waiting let one later
    // wait through, and the second wait blocks.
    permit_ = false;
    return true;
}

void Notify::notify_one() {
    std::shared_ptr<detail::Waiter> w;
    {
        // Popping and setting the permit share one critical section; otherwise a waiter could
        // queue between them and sleep beside a kept permit.
        std::lock_guard lock(mutex_);
        w = pop_granted();
        if (!w) permit_ = true;
    }
    if (w) w->post_finish({});
}

void Notify::notify_waiters() {
    std::list<std::shared_ptr<detail::Waiter>> all;
    {
        std::lock_guard lock(mutex_);
        // permit_ is left alone, so a wake-up kept earlier by notify_one is still there for the
        // next wait.
        all = take_all_granted();
    }
    for (auto& w : all) w->post_finish({});
}

asio::awaitable<void> Notify::notified() {
    auto [ec] = co_await async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) throw std::system_error(ec);
}

void detail::Event::set() {
    std::list<std::shared_ptr<Waiter>> all;
    {
        std::lock_guard lock(mutex_);
        if (set_) return;
        // Set under the same lock that empties the queue, so a waiter is either in the list taken
        // here or finds set_ true.
        set_ = true;
        all = take_all_granted();
    }
    for (auto& w : all) w->post_finish({});
}

bool detail::Event::is_set() {
    std::lock_guard lock(mutex_);
    return set_;
}

// TaskHandle

struct TaskHandle::State {
    explicit State(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)) {}

    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;  // touched only on the strand
    detail::Event done;
    std::mutex mutex;
    bool aborted = false;               // guarded by mutex
    std::exception_ptr failure;         // guarded by mutex
};

TaskHandle TaskHandle::spawn(const asio::any_io_executor& ex, asio::awaitable<void> body) {
    TaskHandle h;
    h.state_ = std::make_shared<State>(ex);
    auto st = h.state_;
    asio::co_spawn(st->strand, std::move(body),
                   asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr e) {
                       if (e) {
                           bool by_abort = false;
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::system_error& se) {
                               // Judged by the error alone: a body that lets operation_aborted
                               // escape counts as aborted even if abort() was never called. Other
                               // exceptions go to failure.
                               by_abort = se.code() == asio::error::operation_aborted;
                           } catch (...) {
                           }
                           std::lock_guard lock(st->mutex);
                           if (by_abort)
                               st->aborted = true;
                           else
                               st->failure = e;
                       }
                       // Comes last, after the outcome is stored, so whoever sees the task
                       // finished reads final values from was_aborted() and failure().
                       st->done.set();
                   }));
    return h;
}

void TaskHandle::abort() const {
    if (!state_ || state_->done.is_set()) return;
    // Only requests the stop and returns at once; use join() to wait for the end. Posting keeps
    // emit off the caller's thread, since the signal belongs to the strand.
    asio::post(state_->strand, [st = state_] { st->signal.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::is_finished() const { return !state_ || state_->done.is_set(); }

bool TaskHandle::was_aborted() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    // Stays false between abort() and the actual end of the task, and also if the body returns
    // normally despite the request.
    return state_->aborted;
}

std::exception_ptr TaskHandle::failure() const {
    if (!state_) return nullptr;
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

asio::awaitable<bool> TaskHandle::join(std::chrono::steady_clock::duration limit) const {
    if (!state_ || state_->done.is_set()) co_return true;
    auto st = state_;  // the handle may go away while the join waits
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The winner's index is ignored, and losing the race cancels only the wait on done, not the
    // task.
    co_await first_of(st->done.async_wait(asio::experimental::as_tuple(asio::use_awaitable)),
                      timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    // Asking the event again counts a task that finished just as the timer fired. False means the
    // limit passed with the task still running.
    co_return st->done.is_set();
}

}  // namespace kavrin_core::async
