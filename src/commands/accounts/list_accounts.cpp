#include "commands/handlers.hpp"
#include "state/app_state.hpp"
#include "store/accessors.hpp"
#include "store/account_view.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> list_accounts(CommandContext& ctx) {
    auto state = ctx.app().states.get<AppState>();
    if (!state) co_return Answer::fail(state_missing_text(ctx.command(), "state"));
    co_return Answer::of(nlohmann::ordered_json::parse(account_views_json(list_account_records(state->store()))));
}

}  // namespace pelora_lib::commands
