/*
 * Removes an account in a fixed order: its background work and session are ended first, so that
 * none of it is still using the record when that is deleted. The password and the logout report
 * follow only once a record was really removed.
 */
#include "commands/accounts/usage_reports.hpp"
#include "commands/handlers.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> remove_account(CommandContext& ctx, AppState& state, AccountRef args) {
    const std::string& id = args.account_id;
    stop_sync_task(state, id);
    co_await stop_scheduler(state, id);
    co_await close_account_session(state, id);
    auto removed = remove_account_record(state.store(), id);
    if (!removed) co_return fail(removed.error());
    // An id that was not stored: nothing to delete and nobody to tell.
    if (!*removed) co_return null_answer();

    // The password and the report go by address, which after the removal exists only in the
    // returned record.
    const std::string email = (*removed)->email;
    co_await delete_password(state, email);
    if (const AccountService* service = state.account_service())
        report_logout(ctx.app().runtime, *service, email, state.store().device_id);
    co_return null_answer();
}

}  // namespace pelora_lib::commands
