// Hops off the run time (the blocking pool, the desktop's main thread) come back on the task's own
// strand, where its races and its connection's work belong. On the run time with several workers:
// one worker would run everything in order anyway.

// A standard header before any asio header (asio's frame allocator follows its configuration macros).
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "lib/runtime.hpp"
#include "app/shell_await.hpp"
#include "server/blocking.hpp"
#include "state/app_state.hpp"
#include "support/fake_imap.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelora_lib;
using Strand = asio::strand<asio::io_context::executor_type>;

struct Seen {
    int rounds = 0;
    int off_strand = 0;
};

// The answering threads, joined before the run time goes: each holds a copy of its task's strand
// until it ends, and a strand released after its io_context is gone reads freed memory.
struct AnsweringThreads {
    std::mutex mutex;
    std::vector<std::thread> threads;
    void join() {
        const std::lock_guard lock(mutex);
        for (auto& t : threads) t.join();
        threads.clear();
    }
    ~AnsweringThreads() { join(); }
};

// An answer from a thread of its own, as the desktop's main thread gives it.
asio::awaitable<int> answer_from_another_thread(AnsweringThreads& answering) {
    return kavrin_core::async::await_completion<int>([&answering](auto done) {
        const std::lock_guard lock(answering.mutex);
        answering.threads.emplace_back([done]() mutable { done(7); });
    });
}

asio::awaitable<void> hop_back_and_forth(Strand strand, AppState& state, AnsweringThreads& answering,
                                         std::promise<Seen>& out) {
    Seen seen;
    const auto note = [&] {
        if (!strand.running_in_this_thread()) ++seen.off_strand;
    };
    for (; seen.rounds < 50; ++seen.rounds) {
        (void)co_await save_password(state, "ann@example.org", "pw");
        note();
        (void)co_await read_password(state, "ann@example.org");
        note();
        (void)co_await run_blocking<int>(state.services().blocking, [] { return 1; });
        note();
        (void)co_await answer_from_another_thread(answering);
        note();
    }
    out.set_value(seen);
}

TEST(StrandHops, PoolAndMainThreadAnswersResumeOnTheTasksStrand) {
    pelora_test::TempDir dir;
    Runtime rt{4, 2};
    AppState state(load_store(dir.path()), "",
                   AppServices{rt.blocking().get_executor(), std::make_shared<pelora_test::MemorySecrets>(), {}, nullptr});
    AnsweringThreads answering;
    std::vector<std::promise<Seen>> results(8);
    for (auto& r : results) {
        const Strand strand = asio::make_strand(rt.io());
        asio::co_spawn(strand, hop_back_and_forth(strand, state, answering, r), asio::detached);
    }
    for (auto& r : results) {
        auto done = r.get_future();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const Seen seen = done.get();
        EXPECT_EQ(seen.rounds, 50);
        EXPECT_EQ(seen.off_strand, 0);
    }
    answering.join();
    rt.stop();
}

}  // namespace
