#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/messages/message_args.hpp"
#include "commands/session.hpp"
#include "imap/client/flags.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> set_flags(CommandContext& ctx) {
    auto account_id = ctx.arg<std::string>("accountId");
    if (!account_id) co_return account_id.failure();
    auto folder = ctx.arg<std::string>("folder");
    if (!folder) co_return folder.failure();
    auto uids = ctx.arg<std::vector<std::uint32_t>>("uids");
    if (!uids) co_return uids.failure();
    auto change = kavrin_core::json::read_arg<FlagChange>(ctx.args(), ctx.command(), "change");
    if (!change) co_return Answer::fail(change.error().description);
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto account = account_by_id(state->store(), *account_id);
    if (!account) co_return fail(unknown_account_error());

    FlagLists lists = flag_lists(*change);
    // A bad keyword is refused before any slot is taken.
    for (const auto* keywords : {&change->add_keywords, &change->remove_keywords})
        if (auto checked = im::validate_keywords(*keywords); !checked.ok())
            co_return fail(command_error_from_core(std::move(checked).error()));

    auto flags = co_await with_mail_session(*state, *account, [&](im::ImapSession& s) {
        return im::store_flags(s, *folder, *uids, lists.set, lists.clear);
    });
    if (!flags.ok()) co_return fail(flags.error());

    if (!change->add_keywords.empty() || !change->remove_keywords.empty()) {
        // a slot of its own: other work of the account may run between the phases
        auto keywords = co_await with_mail_session(*state, *account, [&](im::ImapSession& s) {
            return im::store_keywords(s, *folder, *uids, change->add_keywords, change->remove_keywords);
        });
        if (!keywords.ok()) co_return fail(keywords.error());
    }
    co_return null_answer();
}

}  // namespace pelora_lib::commands
