#include "base/log.hpp"
#include "commands/folders/folder_records.hpp"
#include "commands/handlers.hpp"
#include "commands/sending/outgoing_parts.hpp"
#include "state/mail_session.hpp"
#include "compose/sending.hpp"
#include "imap/client/flags.hpp"

namespace pelora_lib::commands {

namespace {

void warn_sent_copy(const CommandError& e) {
    KC_LOG(Level::Warn, kLogTarget, "could not save to Sent: {}: {}", e.code, e.message);
}
}  // namespace

asio::awaitable<Answer> send_message(CommandContext&, AppState& state, SendMessageArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());
    auto password = co_await read_password(state, account->email);
    if (!password.ok()) co_return fail(password.error());

    auto message = co_await resolve_imap_part_attachments(state, *account, std::move(args.message));
    if (!message.ok()) co_return fail(message.error());
    const auto now = std::chrono::system_clock::now();
    // The recipients are kept aside: the message itself goes to the builder.
    kavrin_core::compose::OutgoingMessage recipients;
    recipients.to = message->to;
    recipients.cc = message->cc;
    recipients.bcc = message->bcc;
    auto sent = co_await send_outgoing_message(state, *account, std::move(*password), std::move(*message));
    if (!sent.ok()) co_return fail(command_error_from_core(std::move(sent).error()));

    // The message is out: nothing from here on is answered as a failure, since sending again would
    // deliver it twice.
    co_await remember_recipients(state, recipients, recipient_time_text(now));

    std::optional<std::string> trash;
    bool copy_failed = false;
    auto folders = co_await cached_folder_list(state, *account, folder_lister());
    if (!folders.ok()) {
        warn_sent_copy(folders.error());
        copy_failed = true;
    } else {
        trash = folder_with_role(*folders, im::FolderRole::Trash);
        if (auto sent_folder = folder_with_role(*folders, im::FolderRole::Sent)) {
            auto stored = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
                return im::append_to_folder(s, *sent_folder, {im::MessageFlag::Seen}, *sent);
            });
            if (!stored.ok()) {
                warn_sent_copy(stored.error());
                copy_failed = true;
            }
        }
    }
    sent->clear();
    sent->shrink_to_fit();

    // Without a Sent copy the draft may be the only copy of what went out: to the trash, not expunged.
    // (Not a conditional inside the co_await: g++ 12 destroys its temporary twice.)
    std::optional<std::string> draft_trash;
    if (copy_failed) draft_trash = std::move(trash);
    if (args.draft) co_await remove_named_draft(state, *account, std::move(*args.draft), std::move(draft_trash));
    co_return null_answer();
}

}  // namespace pelora_lib::commands
