/*
 * Checks the patch before the store is touched, then applies it and answers with the view of the
 * updated record.
 */
#include "commands/accounts/account_writes.hpp"
#include "commands/handlers.hpp"
#include "store/accessors.hpp"
#include "store/account_view.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> update_account(CommandContext&, AppState& state, UpdateAccountArgs args) {
    if (auto refused = check_account_patch(args.patch)) co_return fail(*refused);
    auto updated = apply_account_patch(state.store(), args.account_id, args.patch);
    if (!updated) co_return fail(updated.error());
    // Two levels of result: the outer one fails with a store error, the inner one is empty when no
    // account has this id.
    if (!*updated) co_return fail(unknown_account_error());
    co_return json_answer(account_view_json(account_view_from_record(**updated)));
}

}  // namespace pelora_lib::commands
