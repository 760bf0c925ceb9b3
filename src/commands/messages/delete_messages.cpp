#include "commands/folders/folder_records.hpp"
#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/session.hpp"
#include "imap/client/flags.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> delete_messages(CommandContext& ctx) {
    auto account_id = ctx.arg<std::string>("accountId");
    if (!account_id) co_return account_id.failure();
    auto folder = ctx.arg<std::string>("folder");
    if (!folder) co_return folder.failure();
    auto uids = ctx.arg<std::vector<std::uint32_t>>("uids");
    if (!uids) co_return uids.failure();
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto account = account_by_id(state->store(), *account_id);
    if (!account) co_return fail(unknown_account_error());

    // the trash of the last listing: a folder renamed since then is only seen after list_folders
    auto folders = co_await cached_folder_list(*state, *account, folder_lister());
    if (!folders.ok()) co_return fail(folders.error());
    std::optional<std::string> trash;
    for (const auto& f : *folders)
        if (f.role == "trash") {
            trash = f.path;
            break;
        }

    auto deleted = co_await with_mail_session(*state, *account, [&](im::ImapSession& s) {
        return im::delete_messages_uids(s, *folder, *uids, trash);
    });
    if (!deleted.ok()) co_return fail(deleted.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
