/*
 * Fetches one attachment's bytes over the account's mail session for the save and open commands.
 */
#include "commands/files/attachment_part.hpp"

#include "state/mail_session.hpp"
#include "imap/client/messages.hpp"

namespace pelora_lib::commands {

asio::awaitable<CommandResult<std::string>> fetch_attachment_bytes(AppState& state, const AttachmentRef& args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return account.error();
    // The lambda borrows args, so the caller's record must outlive this await; save_attachment and
    // open_attachment hold it in their own coroutine frames.
    auto part = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::fetch_message_part(s, args.folder, args.uid, args.attachment.id);
    });
    if (!part.ok()) co_return std::move(part).error();
    co_return std::move(part->bytes);
}

}  // namespace pelora_lib::commands
