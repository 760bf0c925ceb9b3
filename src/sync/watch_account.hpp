#pragma once
// The IDLE watcher of one account: its own connection on INBOX (outside the session slots), the
// sync state reported to the page, a catch-up after each (re)connect, a fetch after each change,
// and reconnects after pauses of 5, 10, 20 ... 300 s. It ends by itself only when the account's
// password is missing or refused; stop_sync_task aborts it anywhere, and unwinding releases its
// connection, timer and any slot a fetch held.

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "imap/conn/connect.hpp"
#include "imap/idle/idle.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"

namespace pelora_lib {

// The watcher's time limits; tests shrink them.
struct SyncTimings {
    std::chrono::milliseconds first_backoff{5'000};
    std::chrono::milliseconds max_backoff{300'000};
    kavrin_core::imap::IdleSettings idle{};  // cycle 1500 s, poll 60 s
    kavrin_core::imap::ConnectOptions connect{};
};

asio::awaitable<void> watch_account(shell::Shell& shell, std::shared_ptr<AppState> state, AccountRecord account,
                                    SyncTimings timings = {});

}  // namespace pelora_lib
