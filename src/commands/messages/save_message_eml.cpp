#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/messages/default_eml_name.hpp"
#include "commands/session.hpp"
#include "files/save_file.hpp"
#include "imap/client/messages.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> save_message_eml(CommandContext& ctx) {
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

    // the slot is released before the dialog, which stays open as long as the user likes
    auto raw = co_await with_mail_session(*state, *account, [&](im::ImapSession& s) {
        return im::fetch_raw_message(s, *folder, *uid);
    });
    if (!raw.ok()) co_return fail(raw.error());
    std::string name = default_eml_name(*raw);
    auto saved = co_await files::save_bytes_through_dialog(ctx.app().shell, ctx.app().blocking, std::move(name),
                                                        std::move(*raw));
    if (!saved.ok()) co_return fail(saved.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
