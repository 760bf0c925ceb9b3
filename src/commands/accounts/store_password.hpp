#pragma once
// Saves an account's password under the current service and then removes the copies under the
// older services (their failures ignored). On the blocking pool.

#include <string>

#include <asio/awaitable.hpp>

#include "errors/command_error.hpp"
#include "state/app_state.hpp"

namespace pelora_lib {

// A failed save is {"keychain", the store's text} and deletes nothing.
asio::awaitable<CommandResult<void>> store_password(AppState& state, std::string email, std::string password);

}  // namespace pelora_lib
