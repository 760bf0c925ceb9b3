#include "commands/answer_json.hpp"
#include "commands/folders/folder_records.hpp"
#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/session.hpp"
#include "imap/folders/folders.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> list_folders(CommandContext& ctx) {
    auto account_id = ctx.arg<std::string>("accountId");
    if (!account_id) co_return account_id.failure();
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto account = account_by_id(state->store(), *account_id);
    if (!account) co_return fail(unknown_account_error());

    auto listed = co_await with_mail_session(*state, *account, [](im::ImapSession& s) {
        return im::list_folders_status(s, true);
    });
    if (!listed.ok()) co_return fail(listed.error());
    FolderList folders = app_folders(*listed);
    cache_folder_list(*state, account->id, folders);
    co_return json_text_answer(folders_to_json(folders));
}

}  // namespace pelora_lib::commands
