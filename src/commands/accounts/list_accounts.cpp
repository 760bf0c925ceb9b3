#include "commands/handlers.hpp"

namespace pelora_lib::commands {

// Until the account store is registered there is nothing stored to list.
asio::awaitable<Answer> list_accounts(CommandContext&) { co_return Answer::of(nlohmann::json::array()); }

}  // namespace pelora_lib::commands
