/*
 * Fetches one message in full by folder and UID on a mail session and answers it as JSON. Its
 * correspondents are remembered only after the fetch succeeded, and before the answer is built.
 */
#include "answers/answer_json.hpp"
#include "commands/handlers.hpp"
#include "state/seen_senders.hpp"
#include "state/mail_session.hpp"
#include "imap/client/messages.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> get_message(CommandContext&, AppState& state, MessageRef args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    auto detail = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::fetch_message_detail(s, args.folder, args.uid);
    });
    if (!detail.ok()) co_return fail(detail.error());
    co_await remember_correspondents(state, *detail);
    co_return json_answer(message_detail_to_json(*detail));
}

}  // namespace pelora_lib::commands
