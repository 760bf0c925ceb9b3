/*
 * Deletes messages by UID after looking up the account's trash folder in the cached folder list.
 * The deletion runs on a mail session and receives that path, and success answers null.
 */
#include "commands/folders/folder_records.hpp"
#include "commands/handlers.hpp"
#include "state/mail_session.hpp"
#include "imap/client/flags.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> delete_messages(CommandContext&, AppState& state, MessagesRef args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    // the trash of the last listing: a folder renamed since then is only seen after list_folders
    auto folders = co_await cached_folder_list(state, *account, folder_lister());
    if (!folders.ok()) co_return fail(folders.error());
    // The first folder with the Trash role wins. Without one this stays empty and is passed on
    // that way.
    std::optional<std::string> trash;
    for (const auto& f : *folders)
        if (f.role == im::FolderRole::Trash) {
            trash = f.path;
            break;
        }

    auto deleted = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::delete_messages_uids(s, args.folder, args.uids, trash);
    });
    if (!deleted.ok()) co_return fail(deleted.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
