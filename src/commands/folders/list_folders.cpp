/*
 * Asks the server for an account's folders with counts and answers them as JSON, refreshing the
 * cached list on the way.
 */
#include "answers/answer_json.hpp"
#include "commands/handlers.hpp"
#include "state/mail_session.hpp"
#include "imap/folders/folders.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> list_folders(CommandContext&, AppState& state, AccountRef args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    auto listed = co_await with_mail_session(state, *account, [](im::ImapSession& s) {
        return im::list_folders_status(s, true);
    });
    if (!listed.ok()) co_return fail(listed.error());
    // Reached only after a successful listing, so a failure leaves the cached list as it was.
    cache_folder_list(state, account->id, *listed);
    co_return json_answer(folders_to_json(*listed));
}

}  // namespace pelora_lib::commands
