#pragma once
// A periodic tick for one task: the first tick completes at once; a tick that comes late moves the
// schedule (the next one is a full period after it), so a stall never yields a burst of ticks.
// Not thread-safe: one task owns it. A cancelled tick() keeps its deadline for the next call.

#include <algorithm>
#include <chrono>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace kavrin_core::async {

template <class Clock = std::chrono::steady_clock>
class BasicInterval {
public:
    using duration = typename Clock::duration;
    using time_point = typename Clock::time_point;

    BasicInterval(const asio::any_io_executor& ex, duration period)
        : timer_(ex), period_(period), next_(Clock::now()) {}

    asio::awaitable<void> tick() {
        if (Clock::now() < next_) {
            timer_.expires_at(next_);
            co_await timer_.async_wait(asio::use_awaitable);
        }
        const time_point now = Clock::now();
        // Lateness within the tolerance is timer jitter and keeps the schedule.
        const duration tolerance =
            std::min<duration>(std::chrono::duration_cast<duration>(std::chrono::milliseconds(5)), period_ / 2);
        next_ = (now - next_ > tolerance) ? now + period_ : next_ + period_;
    }

    // The next tick one full period from now.
    void reset() { next_ = Clock::now() + period_; }
    duration period() const { return period_; }
    time_point next_deadline() const { return next_; }

private:
    asio::basic_waitable_timer<Clock> timer_;
    duration period_;
    time_point next_;
};

using Interval = BasicInterval<>;

}  // namespace kavrin_core::async
