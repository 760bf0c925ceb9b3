#pragma once
// The handlers that the dispatch table names, one file each under src/commands/<area>/.

#include <asio/awaitable.hpp>

#include "commands/args.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> list_accounts(CommandContext& ctx);
asio::awaitable<Answer> add_account(CommandContext& ctx);
asio::awaitable<Answer> remove_account(CommandContext& ctx);
asio::awaitable<Answer> update_account(CommandContext& ctx);
asio::awaitable<Answer> announcements(CommandContext& ctx);

}  // namespace pelora_lib::commands
