/*
 * Answers with the stored accounts as JSON views, read from the store on every call.
 */
#include "commands/handlers.hpp"
#include "store/accessors.hpp"
#include "store/account_view.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> list_accounts(CommandContext&, AppState& state, NoArgs) {
    co_return json_answer(account_views_json(list_account_records(state.store())));
}

}  // namespace pelora_lib::commands
