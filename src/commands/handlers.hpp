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

asio::awaitable<Answer> list_folders(CommandContext& ctx);
asio::awaitable<Answer> create_folder(CommandContext& ctx);
asio::awaitable<Answer> rename_folder(CommandContext& ctx);
asio::awaitable<Answer> delete_folder(CommandContext& ctx);
asio::awaitable<Answer> list_messages(CommandContext& ctx);
asio::awaitable<Answer> get_message(CommandContext& ctx);
asio::awaitable<Answer> conversation(CommandContext& ctx);
asio::awaitable<Answer> set_flags(CommandContext& ctx);
asio::awaitable<Answer> move_messages(CommandContext& ctx);
asio::awaitable<Answer> delete_messages(CommandContext& ctx);
asio::awaitable<Answer> search(CommandContext& ctx);
asio::awaitable<Answer> search_query(CommandContext& ctx);
asio::awaitable<Answer> save_message_eml(CommandContext& ctx);

}  // namespace pelora_lib::commands
