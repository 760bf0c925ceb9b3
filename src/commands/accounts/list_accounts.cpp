#include "commands/accounts/answers.hpp"
#include "commands/handlers.hpp"
#include "store/accessors.hpp"
#include "store/account_view.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> list_accounts(CommandContext& ctx) {
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    co_return Answer::of(nlohmann::json::parse(account_views_json(list_account_records(state->store()))));
}

}  // namespace pelora_lib::commands
