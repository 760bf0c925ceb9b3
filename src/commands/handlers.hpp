#pragma once
// The handlers that the dispatch table names, one file each under src/commands/<area>/.

#include <asio/awaitable.hpp>

#include "commands/args.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> list_accounts(CommandContext& ctx);

}  // namespace pelora_lib::commands
