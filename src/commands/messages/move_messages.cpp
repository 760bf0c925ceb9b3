#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/session.hpp"
#include "imap/client/flags.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> move_messages(CommandContext& ctx) {
    auto account_id = ctx.arg<std::string>("accountId");
    if (!account_id) co_return account_id.failure();
    auto folder = ctx.arg<std::string>("folder");
    if (!folder) co_return folder.failure();
    auto uids = ctx.arg<std::vector<std::uint32_t>>("uids");
    if (!uids) co_return uids.failure();
    auto dest = ctx.arg<std::string>("dest");
    if (!dest) co_return dest.failure();
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto account = account_by_id(state->store(), *account_id);
    if (!account) co_return fail(unknown_account_error());

    auto moved = co_await with_mail_session(*state, *account, [&](im::ImapSession& s) {
        return im::move_uids_to(s, *folder, *uids, *dest);
    });
    if (!moved.ok()) co_return fail(moved.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
