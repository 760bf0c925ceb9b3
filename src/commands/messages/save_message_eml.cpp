/*
 * Fetches a message's raw bytes and hands them to a save dialog under a name made from its
 * Subject. A failed lookup or fetch answers its error before the dialog opens.
 */
#include "commands/handlers.hpp"
#include "commands/messages/default_eml_name.hpp"
#include "state/mail_session.hpp"
#include "files/save_file.hpp"
#include "imap/client/messages.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> save_message_eml(CommandContext& ctx, AppState& state, MessageRef args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    // the slot is released before the dialog, which stays open as long as the user likes
    auto raw = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::fetch_raw_message(s, args.folder, args.uid);
    });
    if (!raw.ok()) co_return fail(raw.error());
    // The name is built first because the next call moves the raw bytes away.
    std::string name = default_eml_name(*raw);
    auto saved = co_await files::save_bytes_through_dialog(ctx.app().shell, ctx.app().blocking, std::move(name),
                                                        std::move(*raw));
    if (!saved.ok()) co_return fail(saved.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
