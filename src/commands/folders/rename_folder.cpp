/*
 * Renames a folder on the account's mail session and answers null. The lambda borrows both names
 * from args, which this coroutine's frame keeps alive until the session work is done.
 */
#include "commands/handlers.hpp"
#include "state/mail_session.hpp"
#include "imap/folders/folders.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> rename_folder(CommandContext&, AppState& state, RenameFolderArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    auto done = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::rename_folder(s, args.from, args.to);
    });
    if (!done.ok()) co_return fail(done.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
