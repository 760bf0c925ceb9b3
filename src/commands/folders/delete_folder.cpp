/*
 * Deletes a folder on the account's mail session. Both arguments are read from the context first,
 * so a bad one is reported before the state or the account is looked up, and the session is used
 * only once all of these are there.
 */
#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/session.hpp"
#include "imap/folders/folders.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> delete_folder(CommandContext& ctx) {
    auto account_id = ctx.arg<std::string>("accountId");
    if (!account_id) co_return account_id.failure();
    auto path = ctx.arg<std::string>("path");
    if (!path) co_return path.failure();
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto account = account_by_id(state->store(), *account_id);
    if (!account) co_return fail(unknown_account_error());

    auto done = co_await with_mail_session(*state, *account, [&](im::ImapSession& s) {
        return im::delete_folder(s, *path);
    });
    if (!done.ok()) co_return fail(done.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
