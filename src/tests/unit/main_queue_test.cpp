#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/main_queue.hpp"

namespace pelora_lib::shell {
namespace {

constexpr int kThreads = 4, kEach = 500;

// Replies and events leave the main thread in the order they were produced.
TEST(MainQueue, WorkRunsOnTheMainContextInPostingOrder) {
    MainQueue queue;
    std::vector<int> ran;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) queue.post([&ran, t, i] { ran.push_back(t * kEach + i); });
        });
    for (auto& th : threads) th.join();
    while (ran.size() < static_cast<size_t>(kThreads * kEach)) g_main_context_iteration(nullptr, TRUE);

    std::vector<int> last(kThreads, -1);
    for (int v : ran) {
        int t = v / kEach, i = v % kEach;
        EXPECT_GT(i, last[t]) << "thread " << t;
        last[t] = i;
    }
}

TEST(MainQueue, WorkPostedWhileDrainingJoinsTheEnd) {
    MainQueue queue;
    std::vector<std::string> ran;
    // work posted from inside a drain waits its turn
    queue.post([&] {
        ran.push_back("a");
        queue.post([&] { ran.push_back("c"); });
        ran.push_back("b");
    });
    while (ran.size() < 3) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace pelora_lib::shell
