// Background task handles: a replaced or removed watcher is aborted, a scheduler is asked to stop
// and waited for within its limit.

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/thread_pool.hpp>

#include "state/app_state.hpp"
#include "support/async_run.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelora_lib;
using namespace std::chrono_literals;
using kavrin_core::async::Notify;
using kavrin_core::async::TaskHandle;
using pelora_test::run_to_end;
using pelora_test::sleep_for;

asio::awaitable<void> idle_forever() {
    for (;;) co_await sleep_for(1h);
}

// The loop's side of the stop protocol: wait for a tick or a wake-up, end when the flag is set;
// a pass takes `pass` and is never cut short.
asio::awaitable<void> scheduler_like(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Notify> wake,
                                     std::chrono::milliseconds pass, std::atomic<int>& passes) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        asio::steady_timer tick(co_await asio::this_coro::executor, 1h);
        // The || operator resumes when either side completes and cancels the other, so no timer is
        // left behind from one round to the next.
        co_await (tick.async_wait(asio::use_awaitable) || wake->notified());
        // Tested after the wait and before the pass, so a scheduler woken only to stop does no
        // work. A stop that arrives during a pass is seen on the next round.
        if (stop->load()) co_return;
        co_await sleep_for(pass);
        ++passes;
    }
}

class TaskHandles : public ::testing::Test {
protected:
    // The state is built from dir and pool, so both must stay declared above it.
    TaskHandles() : state(load_store(dir.path()), "", AppServices{pool.get_executor(), nullptr, {}, nullptr}) {}
    // Runs before the members are destroyed, so no pool work is still running when state goes
    // away.
    ~TaskHandles() override { pool.join(); }

    SchedulerHandle start_scheduler(std::chrono::milliseconds pass) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto wake = std::make_shared<Notify>();
        auto task = TaskHandle::spawn(io.get_executor(), scheduler_like(stop, wake, pass, passes));
        // The handle shares the flag and the wake-up with the coroutine, so setting them through
        // any copy of the handle reaches the running loop.
        return {stop, wake, task};
    }

    pelora_test::TempDir dir;
    asio::io_context io;
    asio::thread_pool pool{1};
    AppState state;
    std::atomic<int> passes{0};
};

TEST_F(TaskHandles, AReplacedOrStoppedWatcherIsAborted) {
    auto body = [&]() -> asio::awaitable<void> {
        auto first = TaskHandle::spawn(io.get_executor(), idle_forever());
        put_sync_task(state, "a", first);
        auto second = TaskHandle::spawn(io.get_executor(), idle_forever());
        put_sync_task(state, "a", second);  // never two watchers for one account
        EXPECT_TRUE(co_await first.join(1s));
        EXPECT_TRUE(first.was_aborted());
        EXPECT_FALSE(second.is_finished());

        stop_sync_task(state, "a");
        EXPECT_TRUE(co_await second.join(1s));
        EXPECT_TRUE(second.was_aborted());
        EXPECT_EQ(state.sync_tasks.count("a"), 0u);
        stop_sync_task(state, "a");  // nothing left: no effect
    };
    run_to_end(io, body());
}

TEST_F(TaskHandles, StopWakesAWaitingSchedulerAtOnce) {
    auto body = [&]() -> asio::awaitable<void> {
        put_scheduler(state, "a", start_scheduler(10ms));
        // Lets the scheduler reach its wait first, so the stop has to wake it.
        co_await sleep_for(10ms);
        testing::internal::CaptureStdout();
        const auto t0 = std::chrono::steady_clock::now();
        co_await stop_scheduler(state, "a");
        // The tick is an hour away, so ending within a second proves that the wake-up ended the
        // wait.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(passes, 0);
        EXPECT_FALSE(take_scheduler(state, "a"));
        co_await stop_scheduler(state, "a");  // none: returns at once
    };
    run_to_end(io, body());
}

TEST_F(TaskHandles, ABusySchedulerIsLeftToFinishItsPassAfterTheLimit) {
    auto body = [&]() -> asio::awaitable<void> {
        // A copy stays here because stop_scheduler removes the stored one, and the task is still
        // examined afterwards.
        auto h = start_scheduler(300ms);
        put_scheduler(state, "a", h);
        h.wake->notify_one();  // start a pass
        co_await sleep_for(20ms);
        testing::internal::CaptureStdout();
        // The pass began about 20 ms ago and lasts 300 ms, so a 50 ms limit runs out at about 70
        // ms, well inside it.
        co_await stop_scheduler(state, "a", 50ms);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(" WARN pelora_lib::state: the scheduler of account a is still busy; it ends when its tick does\n"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(h.task.is_finished());  // not cancelled
        // The wake-up came during the pass, yet the next wait must still see it, or the loop would
        // sleep for an hour and this join would time out.
        EXPECT_TRUE(co_await h.task.join(2s));
        EXPECT_FALSE(h.task.was_aborted());
        EXPECT_EQ(passes, 1);  // the pass ran to its end
    };
    run_to_end(io, body());
}

TEST_F(TaskHandles, AReplacedSchedulerIsToldToStopWithoutWaiting) {
    auto body = [&]() -> asio::awaitable<void> {
        auto old = start_scheduler(10ms);
        put_scheduler(state, "a", old);
        auto fresh = start_scheduler(10ms);
        put_scheduler(state, "a", fresh);
        // Nothing is awaited since put_scheduler, so the call itself must have set the flag.
        EXPECT_TRUE(old.stop->load());
        EXPECT_TRUE(co_await old.task.join(1s));
        EXPECT_FALSE(fresh.stop->load());
        auto taken = take_scheduler(state, "a");
        EXPECT_TRUE(taken);
        EXPECT_TRUE(fresh.stop->load());
        EXPECT_TRUE(co_await fresh.task.join(1s));
    };
    run_to_end(io, body());
}

}  // namespace
