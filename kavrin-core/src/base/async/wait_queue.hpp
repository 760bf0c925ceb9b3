#pragma once
// Shared machinery of the asynchronous primitives: a FIFO of pending waits behind a std::mutex.
//
// Threading: the owner's state (its flag and the queue) is guarded by the owner's std::mutex, so a
// grant may come from any thread. A waiter's completion always runs on the executor associated with
// its handler, and so does its cancellation slot; cancellation must be emitted on that executor
// (TaskHandle does this by running its task on a strand). So a wait raced against something else
// goes through first_of (base/async/strand.hpp), which runs the race on a strand.

#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

namespace kavrin_core::async::detail {

class WaitOwner;

class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    enum class State { queued, granted, cancelled };

    virtual ~Waiter() = default;
    // Posts the completion to the handler's executor.
    virtual void post_finish(std::error_code ec) = 0;

    // Guarded by the owner's mutex.
    State state = State::queued;
    bool cancel_requested = false;
    std::list<std::shared_ptr<Waiter>>::iterator pos;
};

class WaitOwner {
public:
    WaitOwner() = default;
    WaitOwner(const WaitOwner&) = delete;
    WaitOwner& operator=(const WaitOwner&) = delete;

    // From a waiter's cancellation slot, on the waiter's executor.
    void cancel(const std::shared_ptr<Waiter>& w) {
        {
            std::lock_guard lock(mutex_);
            if (w->state == Waiter::State::granted) {
                // Too late to leave the queue: the completion hands the grant back.
                w->cancel_requested = true;
                return;
            }
            if (w->state != Waiter::State::queued) return;
            queue_.erase(w->pos);
            w->state = Waiter::State::cancelled;
        }
        w->post_finish(asio::error::operation_aborted);
    }

    // On the waiter's executor, just before a successful completion. True when the waiter was
    // cancelled after being granted: the grant has then been given back.
    bool abandoned(Waiter& w) {
        bool gone;
        {
            std::lock_guard lock(mutex_);
            gone = w.cancel_requested;
        }
        if (gone) give_back();
        return gone;
    }

protected:
    ~WaitOwner() = default;

    // Under mutex_: true when the new waiter can be granted at once (the owner updates its state).
    virtual bool grant_now() = 0;
    // Without mutex_: a grant that its waiter did not take (a lock to pass on, a wake-up to keep).
    virtual void give_back() = 0;

    // Under mutex_: the first queued waiter, now marked granted; null when none waits.
    std::shared_ptr<Waiter> pop_granted() {
        if (queue_.empty()) return nullptr;
        auto w = std::move(queue_.front());
        queue_.pop_front();
        w->state = Waiter::State::granted;
        return w;
    }
    std::list<std::shared_ptr<Waiter>> take_all_granted() {
        std::list<std::shared_ptr<Waiter>> all;
        all.swap(queue_);
        for (auto& w : all) w->state = Waiter::State::granted;
        return all;
    }

    template <class Token>
    auto async_wait_impl(Token&& token);

    std::mutex mutex_;
    std::list<std::shared_ptr<Waiter>> queue_;

    template <class Handler>
    friend class WaiterOp;
};

template <class Handler>
class WaiterOp final : public Waiter {
public:
    using Executor = asio::associated_executor_t<Handler>;

    WaiterOp(WaitOwner& owner, Handler h)
        : owner_(owner), work_(asio::get_associated_executor(h)), handler_(std::move(h)) {}

    void post_finish(std::error_code ec) override {
        auto self = std::static_pointer_cast<WaiterOp>(shared_from_this());
        asio::post(work_.get_executor(), [self = std::move(self), ec]() mutable { self->finish(ec); });
    }

    void attach_slot() {
        slot_ = asio::get_associated_cancellation_slot(handler_);
        if (!slot_.is_connected()) return;
        std::weak_ptr<Waiter> weak = shared_from_this();
        WaitOwner* owner = &owner_;
        slot_.assign([weak, owner](asio::cancellation_type type) {
            if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                         asio::cancellation_type::total)) == asio::cancellation_type::none)
                return;
            if (auto w = weak.lock()) owner->cancel(w);
        });
    }

private:
    void finish(std::error_code ec) {
        if (!ec && owner_.abandoned(*this)) ec = asio::error::operation_aborted;
        if (slot_.is_connected()) slot_.clear();
        auto h = std::move(handler_);
        auto work = std::move(work_);
        std::move(h)(ec);
    }

    WaitOwner& owner_;
    asio::executor_work_guard<Executor> work_;
    Handler handler_;
    asio::cancellation_slot slot_;
};

template <class Token>
auto WaitOwner::async_wait_impl(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) {
            using H = std::decay_t<decltype(handler)>;
            auto w = std::make_shared<WaiterOp<H>>(*this, std::move(handler));
            // The slot goes in first, so that no completion can race with installing it.
            w->attach_slot();
            bool now;
            {
                std::lock_guard lock(mutex_);
                now = grant_now();
                if (now) {
                    w->state = Waiter::State::granted;
                } else {
                    queue_.push_back(w);
                    w->pos = std::prev(queue_.end());
                }
            }
            if (now) w->post_finish({});
        },
        token);
}

}  // namespace kavrin_core::async::detail
