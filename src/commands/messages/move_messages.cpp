/*
 * Moves messages by UID from one folder to another on a mail session and answers null on success.
 * An unknown account ends the command before a session is asked for.
 */
#include "commands/handlers.hpp"
#include "state/mail_session.hpp"
#include "imap/client/flags.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> move_messages(CommandContext&, AppState& state, MoveMessagesArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    auto moved = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::move_uids_to(s, args.folder, args.uids, args.dest);
    });
    if (!moved.ok()) co_return fail(moved.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
