#include "commands/handlers.hpp"
#include "commands/messages/message_args.hpp"
#include "state/mail_session.hpp"
#include "imap/client/flags.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> set_flags(CommandContext&, AppState& state, SetFlagsArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    const FlagChange& change = args.change;
    FlagLists lists = flag_lists(change);
    // A bad keyword is refused before any slot is taken.
    for (const auto* keywords : {&change.add_keywords, &change.remove_keywords})
        if (auto checked = im::validate_keywords(*keywords); !checked.ok())
            co_return fail(command_error_from_core(std::move(checked).error()));

    auto flags = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::store_flags(s, args.folder, args.uids, lists.set, lists.clear);
    });
    if (!flags.ok()) co_return fail(flags.error());

    if (!change.add_keywords.empty() || !change.remove_keywords.empty()) {
        // a slot of its own: other work of the account may run between the phases
        auto keywords = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
            return im::store_keywords(s, args.folder, args.uids, change.add_keywords, change.remove_keywords);
        });
        if (!keywords.ok()) co_return fail(keywords.error());
    }
    co_return null_answer();
}

}  // namespace pelora_lib::commands
