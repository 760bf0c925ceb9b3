#pragma once
// The attachment commands' part fetch: the account's pooled session, one reconnect after a network
// failure, and the slot released before any dialog or box opens.

#include <string>

#include <asio/awaitable.hpp>

#include "commands/handlers.hpp"

namespace pelora_lib::commands {

// The part's bytes with only the transfer encoding undone.
asio::awaitable<CommandResult<std::string>> fetch_attachment_bytes(AppState& state, const AttachmentRef& args);

}  // namespace pelora_lib::commands
