#include "commands/answer_json.hpp"
#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/messages/seen_senders.hpp"
#include "commands/session.hpp"
#include "imap/client/messages.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> get_message(CommandContext& ctx) {
    auto account_id = ctx.arg<std::string>("accountId");
    if (!account_id) co_return account_id.failure();
    auto folder = ctx.arg<std::string>("folder");
    if (!folder) co_return folder.failure();
    auto uid = ctx.arg<std::uint32_t>("uid");
    if (!uid) co_return uid.failure();
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto account = account_by_id(state->store(), *account_id);
    if (!account) co_return fail(unknown_account_error());

    auto detail = co_await with_mail_session(*state, *account, [&](im::ImapSession& s) {
        return im::fetch_message_detail(s, *folder, *uid);
    });
    if (!detail.ok()) co_return fail(detail.error());
    co_await remember_correspondents(*state, *detail);
    co_return json_text_answer(message_detail_to_json(*detail));
}

}  // namespace pelora_lib::commands
