#pragma once
// The scheduler of one account: a tick every period (the first at once, late ticks not made up),
// or at once when woken; each tick sends the due scheduled drafts, then wakes the due snoozed
// messages, and tells the page through "mail-event". Ends at the next wait once stopped, or at a
// tick that finds the account gone.
//
//   auto handle = spawn_scheduler(app, account.id, timings);   // what start_scheduler stores

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/async/notify.hpp"
#include "schedule/scheduled.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace pelora_lib {

struct SchedulerTimings {
    std::chrono::steady_clock::duration period = std::chrono::seconds(60);
    // Unix seconds, read once per step; tests move it.
    std::function<std::int64_t()> now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
};

asio::awaitable<void> scheduler_loop(shell::Shell& shell, std::shared_ptr<AppState> state, std::string account_id,
                                     std::shared_ptr<kavrin_core::schedule::SchedulerMemory> memory,
                                     SchedulerTimings timings, std::shared_ptr<std::atomic<bool>> stop,
                                     std::shared_ptr<kavrin_core::async::Notify> wake);

// The events of one send step, in order: the outcomes, then folderChanged once per folder they name.
std::vector<nlohmann::json> scheduled_events(std::string_view account_id,
                                             const std::vector<kavrin_core::schedule::ScheduledOutcome>& outcomes);

}  // namespace pelora_lib
