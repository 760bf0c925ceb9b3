#pragma once
// The process-wide heartbeat: each stored account reported to the account service at start-up and
// after every pause, and an account the service blocks removed from the client (its watcher,
// scheduler, sessions, record and password), which the page learns from accountRemoved. Answers
// of the service other than "blocked" and 403, and every failure, change nothing and are not logged.

#include <chrono>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"

namespace pelora_lib {

inline constexpr std::string_view blocked_reason = "blocked";

struct HeartbeatTimings {
    // From the end of one pass to the start of the next.
    std::chrono::milliseconds pause{std::chrono::hours(6)};
    std::chrono::steady_clock::duration scheduler_stop_limit = pelora_lib::scheduler_stop_limit;
};

// Never returns; ends with the process (or by abort).
asio::awaitable<void> heartbeat_loop(shell::Shell& shell, std::shared_ptr<AppState> state, HeartbeatTimings timings = {});

// One pass over a snapshot of the accounts, one account at a time, in stored order.
asio::awaitable<void> heartbeat_pass(shell::Shell& shell, AppState& state, const HeartbeatTimings& timings);

// Stops and forgets the account in that order, then emits accountRemoved {id, "blocked"}.
asio::awaitable<void> remove_blocked_account(shell::Shell& shell, AppState& state, const AccountRecord& account,
                                             const HeartbeatTimings& timings);

// Spawns heartbeat_loop once on the run time.
void start_heartbeat(App& app, std::shared_ptr<AppState> state, HeartbeatTimings timings = {});

}  // namespace pelora_lib
