#include "commands/accounts/account_writes.hpp"
#include "commands/accounts/answers.hpp"
#include "commands/handlers.hpp"
#include "store/accessors.hpp"
#include "store/account_view.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> update_account(CommandContext& ctx) {
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto id = ctx.arg<std::string>("accountId");
    if (!id) co_return id.failure();
    auto raw = ctx.arg<nlohmann::json>("patch");
    if (!raw) co_return raw.failure();
    auto patch = read_account_patch(*raw);
    if (!patch) co_return Answer::fail(invalid_args_text(ctx.command(), "patch", patch.error().text()));

    if (auto refused = check_account_patch(*patch)) co_return fail(*refused);
    auto updated = apply_account_patch(state->store(), *id, *patch);
    if (!updated) co_return fail(updated.error());
    if (!*updated) co_return fail(unknown_account_error());
    co_return Answer::of(nlohmann::ordered_json::parse(account_view_json(account_view_from_record(**updated))));
}

}  // namespace pelora_lib::commands
