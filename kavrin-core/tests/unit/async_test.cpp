/*
 * Exercises the coroutine lock, notification, interval timer and task handle, both on one thread
 * and with several threads running the same io_context. A test sets up its state and coroutine
 * lambdas on the stack, spawns the coroutines, lets run() work until nothing is left, and then
 * checks what they recorded. Plain variables are read only after run() has returned or the threads
 * are joined. Where order matters, a few yields or a short timer bring the other coroutines to the
 * wanted point first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async/async_mutex.hpp"
#include "base/async/interval.hpp"
#include "base/async/notify.hpp"
#include "base/async/strand.hpp"
#include "base/async/task_handle.hpp"

using namespace kavrin_core::async;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// The completion handler rethrows, so an exception from a coroutine comes out of io.run() instead
// of being dropped, as asio::detached would do. On the test's own thread that fails the test; on a
// worker thread it ends the process.
void spawn_checked(const asio::any_io_executor& ex, asio::awaitable<void> a) {
    asio::co_spawn(ex, std::move(a), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
}

// The timer lives in the coroutine frame and the wait can be cancelled, so aborting the caller
// ends the sleep early.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Goes to the back of the executor's queue, giving handlers that are already queued a turn before
// the caller resumes. The tests use it both to let others get ahead and to suspend while holding a
// lock.
asio::awaitable<void> yield_once() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// True when the lock is granted before the limit.
asio::awaitable<bool> lock_within(AsyncMutex& m, std::chrono::milliseconds limit) {
    // A lock that is granted is not kept: its guard sits in r and is released when this coroutine
    // ends. Index 0 means the lock won, 1 the timer.
    asio::steady_timer t(co_await asio::this_coro::executor, limit);
    auto r = co_await first_of(m.lock(), t.async_wait(asio::use_awaitable));  // callers on several threads
    co_return r.index() == 0;
}

// Coroutine lambdas are kept in named variables that outlive io.run(): a temporary closure would
// die before its coroutine runs, leaving the captures dangling.

struct SetOnExit {
    // Set from the destructor, so it turns true however the coroutine body is left, including by
    // the exception that a cancellation raises.
    std::atomic<bool>& flag;
    ~SetOnExit() { flag = true; }
};

}  // namespace

TEST(AsyncMutex, GrantsWaitersInArrivalOrder) {
    asio::io_context io;
    AsyncMutex m;
    Notify release;
    std::vector<int> order;
    auto holder = [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        co_await release.notified();
    };
    auto waiter = [&](int i) -> asio::awaitable<void> {
        auto g = co_await m.lock();
        order.push_back(i);
        co_await yield_once();  // holding across a suspension must not let anyone overtake
    };
    auto releaser = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 10; ++i) co_await yield_once();  // everybody is queued first
        release.notify_one();
    };
    // One thread runs the context, so the order of spawning is the order of arrival: the holder
    // has the lock before waiter 1 asks for it.
    spawn_checked(io.get_executor(), holder());
    for (int i = 1; i <= 5; ++i) spawn_checked(io.get_executor(), waiter(i));
    spawn_checked(io.get_executor(), releaser());
    io.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(m.is_locked());
}

// The counter is read, the coroutine suspends, and only then is the new value written. If two
// workers were inside together, both could read 7 and both write 8, and the total would fall short
// of 8 * 200 = 1600.
TEST(AsyncMutex, ExcludesAcrossThreads) {
    asio::io_context io;
    AsyncMutex m;
    int counter = 0;  // deliberately not atomic: the lock protects it
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    constexpr int tasks = 8, rounds = 200;
    auto worker = [&]() -> asio::awaitable<void> {
        for (int r = 0; r < rounds; ++r) {
            auto g = co_await m.lock();
            // fetch_add returns the value before the addition, so anything but 0 means another
            // worker is already inside.
            if (inside.fetch_add(1) != 0) overlap = true;
            const int seen = counter;
            // The worker may resume on a different thread, so ownership has to follow the guard,
            // not the thread that took the lock.
            co_await yield_once();
            counter = seen + 1;
            inside.fetch_sub(1);
        }
    };
    for (int t = 0; t < tasks; ++t) spawn_checked(io.get_executor(), worker());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, tasks * rounds);
    EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, TryLockAndGuards) {
    AsyncMutex m;
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->owns_lock());
    // The lock is not recursive: a second attempt fails even on the thread that holds it.
    EXPECT_FALSE(m.try_lock());
    AsyncMutex::Guard moved = std::move(*g);
    // The optional still holds a guard, but an empty one, so destroying it later releases nothing.
    EXPECT_FALSE(g->owns_lock());
    EXPECT_TRUE(m.is_locked());
    moved.unlock();
    EXPECT_FALSE(m.is_locked());
    moved.unlock();  // a second unlock is harmless
    {
        // Released by the guard's destructor at the closing brace, without a call to unlock().
        auto again = m.try_lock();
        EXPECT_TRUE(again);
    }
    EXPECT_FALSE(m.is_locked());
}

// The impatient waiter queues first and gives up after 20 ms, while the lock stays held for 300
// ms. If its entry stayed in the queue, the release would go to a waiter that no longer exists and
// the patient one would be left waiting.
TEST(AsyncMutex, CancelledWaiterLeavesTheQueue) {
    asio::io_context io;
    AsyncMutex m;
    // first_got starts as true so that the check passes only if the impatient waiter really ran
    // and reported a timeout.
    bool first_got = true, second_got = false;
    auto impatient = [&]() -> asio::awaitable<void> { first_got = co_await lock_within(m, 20ms); };
    auto patient = [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        second_got = true;
    };
    auto holder = [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        // Spawned from inside the holder, so that both find the lock taken and queue in this
        // order.
        spawn_checked(io.get_executor(), impatient());
        spawn_checked(io.get_executor(), patient());
        co_await sleep_for(300ms);  // the first waiter gives up meanwhile
    };
    spawn_checked(io.get_executor(), holder());
    io.run();
    EXPECT_FALSE(first_got);
    EXPECT_TRUE(second_got);
    EXPECT_FALSE(m.is_locked());
}

// Covers the narrow gap between being granted the lock and running again. A waiter cancelled there
// must not enter, and must pass the lock to the next in line instead of keeping it.
TEST(AsyncMutex, WaiterCancelledAsItIsGrantedPassesTheLockOn) {
    asio::io_context io;
    // All three coroutines share this strand. The holder therefore goes from unlock() to emit()
    // before the first waiter can resume, and the signal is never raised while its target is
    // running.
    auto strand = asio::make_strand(io);
    AsyncMutex m;
    asio::cancellation_signal cancel_first;
    bool first_got = false, first_aborted = false, second_got = false;
    auto first = [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        first_got = true;
    };
    auto second = [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        second_got = true;
    };
    auto holder = [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        // The handler records the exception instead of rethrowing it, because here the
        // cancellation is the expected result.
        asio::co_spawn(strand, first(), asio::bind_cancellation_slot(cancel_first.slot(), [&](std::exception_ptr e) {
                           first_aborted = e != nullptr;
                       }));
        spawn_checked(strand, second());
        // Lets both waiters start and queue up before the lock is released.
        for (int i = 0; i < 5; ++i) co_await yield_once();
        g.unlock();                                            // granted to the first waiter ...
        cancel_first.emit(asio::cancellation_type::terminal);  // ... which is cancelled before it runs
    };
    spawn_checked(strand, holder());
    io.run();
    EXPECT_FALSE(first_got);
    EXPECT_TRUE(first_aborted);
    EXPECT_TRUE(second_got);
    EXPECT_FALSE(m.is_locked());
}

// Aborting a task must unwind its coroutine, so that destructors run and a held guard gives the
// lock back. One task is stopped while it holds the lock, the other while it waits for it.
TEST(TaskHandle, AbortUnwindsAndReleasesEverythingHeld) {
    asio::io_context io;
    AsyncMutex m;
    // These flags are atomic because the tasks run on different threads. The plain ones below are
    // written by the stopper alone and read after the threads are joined.
    std::atomic<bool> unwound{false}, waiter_unwound{false}, other_got{false}, holding{false};
    bool joined = false, joined_too_early = true, queued_joined = false;
    auto holder_body = [&]() -> asio::awaitable<void> {
        SetOnExit on_exit{unwound};
        auto g = co_await m.lock();
        holding = true;
        // Far longer than any join limit here, so the task can only finish in time by being
        // aborted.
        co_await sleep_for(1h);
    };
    // Queued for the lock and aborted while it waits: it must never receive the lock.
    auto queued_body = [&]() -> asio::awaitable<void> {
        SetOnExit on_exit{waiter_unwound};
        while (!holding) co_await yield_once();
        auto g = co_await m.lock();
        ADD_FAILURE() << "an aborted waiter got the lock";
    };
    TaskHandle holder = TaskHandle::spawn(io.get_executor(), holder_body());
    TaskHandle queued = TaskHandle::spawn(io.get_executor(), queued_body());
    auto stopper = [&]() -> asio::awaitable<void> {
        while (!holding) co_await yield_once();
        // Gives the queued task time to reach the lock before it is aborted.
        for (int i = 0; i < 10; ++i) co_await yield_once();
        // A join that runs out of time returns false and leaves the task running; the holder is
        // still asleep after these 10 ms.
        joined_too_early = co_await holder.join(10ms);
        // The waiter goes first, while the lock is still held. In the other order the holder's
        // release could grant it the lock before its abort arrives.
        queued.abort();
        holder.abort();
        holder.abort();  // idempotent
        joined = co_await holder.join(10s);
        queued_joined = co_await queued.join(10s);
        // Taking the lock once more shows that neither aborted task left it held or blocked.
        other_got = co_await lock_within(m, 10000ms);
    };
    spawn_checked(io.get_executor(), stopper());
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(joined_too_early);
    EXPECT_TRUE(joined);
    EXPECT_TRUE(queued_joined);
    EXPECT_TRUE(unwound);
    EXPECT_TRUE(waiter_unwound);
    EXPECT_TRUE(other_got);
    EXPECT_TRUE(holder.is_finished());
    EXPECT_TRUE(holder.was_aborted());
    // An abort is reported by was_aborted() and does not count as a failure.
    EXPECT_FALSE(holder.failure());
    EXPECT_FALSE(m.is_locked());
}

TEST(TaskHandle, FinishedTaskJoinsAtOnceAndRecordsFailure) {
    asio::io_context io;
    auto fine = []() -> asio::awaitable<void> { co_return; };
    auto broken = []() -> asio::awaitable<void> {
        // The co_return after the throw is never reached, but it is what makes this lambda a
        // coroutine.
        throw std::runtime_error("broken");
        co_return;
    };
    TaskHandle ok = TaskHandle::spawn(io.get_executor(), fine());
    // The exception is stored in the handle, so unlike with spawn_checked it does not come out of
    // io.run().
    TaskHandle bad = TaskHandle::spawn(io.get_executor(), broken());
    io.run();
    EXPECT_TRUE(ok.is_finished());
    EXPECT_FALSE(ok.was_aborted());
    EXPECT_FALSE(ok.failure());
    EXPECT_TRUE(bad.is_finished());
    EXPECT_TRUE(bad.failure());
    ok.abort();  // nothing left to stop
    bool joined = false;
    auto joiner = [&]() -> asio::awaitable<void> { joined = co_await ok.join(0ms); };
    // run() returned because it had no work left, which leaves the context stopped. Without
    // restart() the next run() would return at once and the joiner would never start.
    io.restart();
    spawn_checked(io.get_executor(), joiner());
    io.run();
    EXPECT_TRUE(joined);
    // A default-constructed handle has no task and counts as finished.
    EXPECT_TRUE(TaskHandle{}.is_finished());
}

// notify_one() with nobody waiting stores a single permit, however often it is called. The first
// notified() uses it up, so the second has to wait until the 20 ms timer wins, which is index 1.
// notify_waiters() reaches only those waiting at that moment and stores nothing.
TEST(Notify, KeepsExactlyOneWakeUp) {
    asio::io_context io;
    Notify n;
    int woken = 0;
    bool second_timed_out = false, after_waiters_timed_out = false;
    n.notify_one();
    n.notify_one();  // still one
    auto body = [&]() -> asio::awaitable<void> {
        co_await n.notified();
        ++woken;
        asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
        // A single thread runs this context, so the plain || operator will do here.
        auto r = co_await (n.notified() || t.async_wait(asio::use_awaitable));
        second_timed_out = r.index() == 1;
        n.notify_waiters();  // nobody waits: nothing is kept
        asio::steady_timer t2(co_await asio::this_coro::executor, 20ms);
        auto r2 = co_await (n.notified() || t2.async_wait(asio::use_awaitable));
        after_waiters_timed_out = r2.index() == 1;
    };
    spawn_checked(io.get_executor(), body());
    io.run();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(second_timed_out);
    EXPECT_TRUE(after_waiters_timed_out);
}

TEST(Notify, WakesAWaiterAndAllWaiters) {
    asio::io_context io;
    Notify n;
    int woken = 0, woken_by_one = 0;
    auto waiter = [&]() -> asio::awaitable<void> {
        co_await n.notified();
        ++woken;
    };
    auto notifier = [&]() -> asio::awaitable<void> {
        // The waiters were spawned earlier, so after this yield all three are suspended in
        // notified().
        co_await yield_once();
        n.notify_one();
        // Gives a waiter that was woken by mistake time to count itself before the sample is
        // taken; a sample taken at once could miss it.
        for (int i = 0; i < 3; ++i) co_await yield_once();
        woken_by_one = woken;
        n.notify_waiters();
    };
    for (int i = 0; i < 3; ++i) spawn_checked(io.get_executor(), waiter());
    spawn_checked(io.get_executor(), notifier());
    io.run();
    EXPECT_EQ(woken_by_one, 1);
    EXPECT_EQ(woken, 3);
}

// After a stall the missed ticks are not made up for. With a 20 ms period and a 200 ms stall, a
// timer holding to its old grid would fire about ten times in a row. This one gives a single late
// tick and counts the next period from there.
TEST(Interval, FirstTickAtOnceThenNoBurstAfterAStall) {
    asio::io_context io;
    using Clock = std::chrono::steady_clock;
    constexpr auto period = 20ms;
    Clock::duration catch_up{}, first_wait{};
    bool late_tick_moved_schedule = false;
    auto body = [&]() -> asio::awaitable<void> {
        Interval iv(co_await asio::this_coro::executor, period);
        const auto t0 = Clock::now();
        co_await iv.tick();
        first_wait = Clock::now() - t0;
        co_await sleep_for(10 * period);  // a stall: ten periods are missed
        co_await iv.tick();               // the late tick comes at once ...
        const auto after_late = Clock::now();
        // The next deadline must lie a full period after the late tick; 1 ms is allowed for the
        // time between the tick and the clock reading.
        late_tick_moved_schedule = iv.next_deadline() >= after_late + period - 1ms;
        for (int i = 0; i < 3; ++i) co_await iv.tick();  // ... and the next ones keep their spacing
        catch_up = Clock::now() - after_late;
    };
    spawn_checked(io.get_executor(), body());
    io.run();
    EXPECT_LT(first_wait, 10 * period);  // generous: "at once"
    EXPECT_TRUE(late_tick_moved_schedule);
    // Three ticks at normal spacing take at least 3 * 20 ms, less the same 1 ms. A burst would end
    // far sooner.
    EXPECT_GE(catch_up, 3 * period - 1ms);
}

// A loop that waits for a tick or a notification cancels the tick whenever the notification wins.
// If that moved the deadline, frequent notifications could put the tick off for ever.
TEST(Interval, CancelledTickKeepsItsDeadline) {
    asio::io_context io;
    bool notified_first = false, deadline_kept = false;
    int ticks = 0;
    auto body = [&]() -> asio::awaitable<void> {
        Interval iv(co_await asio::this_coro::executor, 30ms);
        Notify wake;
        co_await iv.tick();
        const auto deadline = iv.next_deadline();
        // Stored before the race starts, so notified() can complete at once while the tick is
        // still up to 30 ms away.
        wake.notify_one();
        auto r = co_await (iv.tick() || wake.notified());
        notified_first = r.index() == 1;
        deadline_kept = iv.next_deadline() == deadline;
        co_await iv.tick();
        ++ticks;
    };
    spawn_checked(io.get_executor(), body());
    io.run();
    EXPECT_TRUE(notified_first);
    EXPECT_TRUE(deadline_kept);
    EXPECT_EQ(ticks, 1);
}

// Sixteen workers on four threads compete for one lock while every second one is aborted. However
// the aborts fall, two workers must not be inside together and the lock must end up free.
TEST(TaskHandle, AbortsUnderContentionNeverLoseTheLock) {
    asio::io_context io;
    AsyncMutex m;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    auto worker = [&]() -> asio::awaitable<void> {
        for (int r = 0; r < 200; ++r) {
            auto g = co_await m.lock();
            if (inside.fetch_add(1) != 0) overlap = true;
            co_await yield_once();
            inside.fetch_sub(1);
        }
    };
    std::vector<TaskHandle> tasks;
    for (int i = 0; i < 16; ++i) tasks.push_back(TaskHandle::spawn(io.get_executor(), worker()));
    bool all_joined = true, got_after = false;
    auto stopper = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 16; i += 2) {
            // The pause grows with i, from 0 yields before task 0 to 42 before task 14, so that
            // the aborts land at different stages of the workers' loops.
            for (int k = 0; k < 3 * i; ++k) co_await yield_once();
            tasks[static_cast<std::size_t>(i)].abort();
        }
        // The await stands on the left of &&, so every task is joined even after an earlier join
        // has failed.
        for (auto& t : tasks) all_joined = (co_await t.join(30s)) && all_joined;
        got_after = co_await lock_within(m, 10000ms);
    };
    spawn_checked(io.get_executor(), stopper());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& th : threads) th.join();
    EXPECT_TRUE(all_joined);
    EXPECT_TRUE(got_after);
    EXPECT_FALSE(overlap);
    EXPECT_FALSE(m.is_locked());
    // The odd-numbered tasks were never told to stop, so an abort of a neighbour must not have
    // marked them.
    for (std::size_t i = 1; i < tasks.size(); i += 2) EXPECT_FALSE(tasks[i].was_aborted());
}
