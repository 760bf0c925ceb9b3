#pragma once
// What the watcher asks of the pooled sessions after a change or a reconnect: the INBOX messages
// above the highest UID it knows (reported as newMail), or that UID when it knows none yet. Both
// take one of the account's two slots like any command, with the commands' one retry.

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "errors/command_error.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"

namespace pelora_lib {

inline constexpr std::string_view sync_log_target = "pelora_lib::sync";

// The highest UID among the new messages once newMail has gone out; none when nothing was new or
// the fetch failed (logged at WARN, nothing emitted), so the next call looks again from last_uid.
asio::awaitable<std::optional<std::uint32_t>> fetch_new(shell::Shell& shell, AppState& state,
                                                        const AccountRecord& account, std::uint32_t last_uid);

// The UID of the newest INBOX message not marked deleted, 0 for an empty inbox.
asio::awaitable<CommandResult<std::uint32_t>> fetch_inbox_baseline(AppState& state, const AccountRecord& account);

}  // namespace pelora_lib
