// Races on an io_context run by several threads: first_of runs them on a strand even for a caller on
// none, resumes the caller on its own executor and hands the caller's cancellation over on the strand.
// A one-thread io_context would hide all of this; these run on more threads than most machines have cores.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async/strand.hpp"
#include "base/async/task_handle.hpp"

using namespace kavrin_core::async;
using namespace std::chrono_literals;

namespace {

unsigned many_threads() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }

// Runs io on many threads until it runs out of work.
void run_on_many_threads(asio::io_context& io) {
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < many_threads(); ++i) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();
}

// An operand that completes at once, after noting whether it ran on a strand.
asio::awaitable<int> note_strand(std::atomic<int>& off_strand) {
    auto ex = co_await asio::this_coro::executor;
    if (!is_strand(ex)) ++off_strand;
    co_await asio::post(ex, asio::use_awaitable);
    co_return 1;
}

// A wait that tells when it is under way.
asio::awaitable<std::tuple<asio::error_code>> noted_wait(asio::steady_timer& t, std::atomic<int>& waiting) {
    ++waiting;
    co_return co_await t.async_wait(use_tuple);
}

}  // namespace

TEST(Strands, RecognisesStrandsOnly) {
    asio::io_context io;
    asio::thread_pool pool(1);
    const asio::any_io_executor plain = io.get_executor();
    EXPECT_FALSE(is_strand(plain));
    EXPECT_FALSE(is_strand(pool.get_executor()));
    EXPECT_TRUE(is_strand(asio::make_strand(io)));
    EXPECT_TRUE(is_strand(asio::make_strand(plain)));
    EXPECT_TRUE(is_strand(asio::prefer(asio::make_strand(io), asio::execution::outstanding_work.tracked)));
    pool.join();
}

// Both operands complete at once on every round, from tasks on the bare executor: the pattern
// that freed a cancellation slot in use when the race ran on two workers.
TEST(Strands, RacesOfACallerOnNoStrandRunOnOne) {
    asio::io_context io;
    std::atomic<int> off_strand{0}, rounds{0};
    auto caller = [&]() -> asio::awaitable<void> {
        const auto ex = co_await asio::this_coro::executor;
        for (int i = 0; i < 300; ++i) {
            asio::steady_timer now(ex, 0ms);
            co_await first_of(note_strand(off_strand), now.async_wait(use_tuple));
            ++rounds;
        }
    };
    for (int t = 0; t < 16; ++t) asio::co_spawn(io, caller(), asio::detached);
    run_on_many_threads(io);
    EXPECT_EQ(rounds, 16 * 300);
    EXPECT_EQ(off_strand, 0);
}

// On a strand already, the race stays there: no hop, the same strand runs the operands.
TEST(Strands, ACallerOnAStrandKeepsIt) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    bool operand_on_caller = false, caller_after = false;
    auto operand = [&]() -> asio::awaitable<int> {
        operand_on_caller = strand.running_in_this_thread();
        co_return 1;
    };
    auto caller = [&]() -> asio::awaitable<void> {
        asio::steady_timer later(co_await asio::this_coro::executor, 1h);
        co_await first_of(operand(), later.async_wait(use_tuple));
        caller_after = strand.running_in_this_thread();
    };
    asio::co_spawn(strand, caller(), asio::detached);
    run_on_many_threads(io);
    EXPECT_TRUE(operand_on_caller);
    EXPECT_TRUE(caller_after);
}

// A whole coroutine hopped onto a strand: its value, its exception, and void.
TEST(Strands, OnStrandCarriesValuesAndExceptionsBack) {
    asio::io_context io;
    std::atomic<int> off_strand{0};
    int value = 0;
    bool thrown = false, void_ran = false;
    auto valued = [](std::atomic<int>& off) -> asio::awaitable<int> { co_return co_await note_strand(off) + 41; };
    auto throwing = []() -> asio::awaitable<std::string> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        throw std::runtime_error("inside");
    };
    auto nothing = [](std::atomic<int>& off, bool& ran) -> asio::awaitable<void> {
        co_await note_strand(off);
        ran = true;
    };
    auto caller = [&]() -> asio::awaitable<void> {
        value = co_await on_strand(valued(off_strand));
        try {
            (void)co_await on_strand(throwing());
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "inside";
        }
        co_await on_strand(nothing(off_strand, void_ran));
    };
    asio::co_spawn(io, caller(), asio::detached);
    run_on_many_threads(io);
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(void_ran);
    EXPECT_EQ(off_strand, 0);
}

// The caller's cancellation reaches the hopped race, which unwinds both operands.
TEST(Strands, CancellingTheCallerCancelsTheHoppedRace) {
    asio::io_context io;
    constexpr int callers = 16;
    std::vector<asio::cancellation_signal> signals(callers);
    std::atomic<int> waiting{0}, aborted{0}, seen_by_caller{0};
    auto caller = [&]() -> asio::awaitable<void> {
        const auto ex = co_await asio::this_coro::executor;
        asio::steady_timer a(ex, 1h), b(ex, 1h);
        auto r = co_await first_of(noted_wait(a, waiting), noted_wait(b, waiting));
        const auto ec = r.index() == 0 ? std::get<0>(std::get<0>(r)) : std::get<0>(std::get<1>(r));
        if (ec == asio::error::operation_aborted) ++aborted;
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none) ++seen_by_caller;
    };
    for (int i = 0; i < callers; ++i)
        asio::co_spawn(io, caller(), asio::bind_cancellation_slot(signals[i].slot(), asio::detached));
    auto canceller = [&]() -> asio::awaitable<void> {
        // Both operands of every race are under way: each caller is suspended in its race.
        while (waiting < 2 * callers) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        for (auto& s : signals) s.emit(asio::cancellation_type::terminal);
    };
    // Emitted from one strand: the callers' own executor is the bare one, so any thread may do it.
    asio::co_spawn(asio::make_strand(io), canceller(), asio::detached);
    const auto start = std::chrono::steady_clock::now();
    run_on_many_threads(io);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(aborted, callers);
    EXPECT_EQ(seen_by_caller, callers);
}

// A task aborted while it joins another: the abort reaches the join's race on the join's strand.
TEST(Strands, AbortingATaskInAJoinEndsItAndLeavesTheJoinedTask) {
    asio::io_context io;
    constexpr int rounds = 50;
    std::atomic<int> ended{0}, joined_still_running{0};
    auto forever = []() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, 1h);
        co_await t.async_wait(asio::use_awaitable);
    };
    auto driver = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
            auto joined = TaskHandle::spawn(io.get_executor(), forever());
            auto joiner = TaskHandle::spawn(io.get_executor(), [](TaskHandle j) -> asio::awaitable<void> {
                co_await j.join(1h);
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);  // throws once aborted
            }(joined));
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(i % 3));
            co_await t.async_wait(asio::use_awaitable);
            joiner.abort();
            const bool done = co_await joiner.join(10s);
            if (done && joiner.was_aborted()) ++ended;
            if (!joined.is_finished()) ++joined_still_running;
            joined.abort();
            co_await joined.join(10s);
        }
    };
    asio::co_spawn(asio::make_strand(io), driver(), asio::detached);
    run_on_many_threads(io);
    EXPECT_EQ(ended, rounds);
    EXPECT_EQ(joined_still_running, rounds);
}
