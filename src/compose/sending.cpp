/*
 * Combines what the account record and the application state contribute to a message, then lets
 * the core library build or submit it. Sending and drafting share receipt_fields for the sender
 * and attachment_build_options for file access, so both follow the same From and attachment rules.
 */
#include "compose/sending.hpp"

#include "smtp/send.hpp"

namespace pelora_lib {

namespace kc = kavrin_core;

const SmtpSettings& smtp_settings(const AppState& state) {
    // Static, because the function returns a reference: callers may keep it across an await even
    // when the state names no settings.
    static const SmtpSettings defaults{};
    return state.smtp_settings ? *state.smtp_settings : defaults;
}

kc::Address receipt_fields(const AccountRecord& account) {
    kc::Address a;
    if (!account.display_name.empty()) a.name = account.display_name;
    a.email = account.email;
    return a;
}

kc::compose::BuildOptions attachment_build_options(AppState& state) {
    kc::compose::BuildOptions o;
    // AppState outlives every command and task that builds a message.
    const ChosenAttachments* chosen = &state.chosen_attachments;
    // The reader's check points at the state's own record of chosen files and not at a copy, so
    // the state must outlive the returned options.
    o.read_file = kc::compose::permitted_file_reader(
        [chosen](const std::string& path) { return chosen->was_chosen(path); });
    return o;
}

// State and account are held by reference and must live until the coroutine completes. The
// password and message belong to its frame and are moved on to the library.
asio::awaitable<kc::Result<std::string>> send_outgoing_message(AppState& state, const AccountRecord& account,
                                                               std::string password,
                                                               kc::compose::OutgoingMessage message) {
    kc::smtp::SendOptions o;
    o.client = smtp_settings(state).client;
    o.build = attachment_build_options(state);
    o.blocking = state.services().blocking;
    co_return co_await kc::smtp::send_outgoing_message(account.smtp, account.email, std::move(password),
                                                       receipt_fields(account), std::move(message), std::move(o));
}

asio::awaitable<kc::Result<std::pair<std::string, std::string>>> build_draft_message(
    AppState& state, const AccountRecord& account, kc::compose::OutgoingMessage message) {
    auto options = attachment_build_options(state);
    auto sender = receipt_fields(account);
    // Without a blocking pool the message is built right here, and the caller's thread waits for
    // it. With one, sender, message and options are moved into the call, so the work does not
    // depend on this frame's locals.
    if (!state.services().blocking) co_return kc::compose::build_draft_message(sender, message, options);
    co_return co_await kc::compose::build_draft_message_on(state.services().blocking, std::move(sender),
                                                           std::move(message), std::move(options));
}

kc::Result<kc::smtp::Envelope> error_text_of(kc::BasicResult<kc::smtp::Envelope, kc::smtp::MailboxError> envelope) {
    // Only the text of the mailbox error survives the change of error type.
    if (!envelope) return kc::CoreError::smtp(envelope.error().text);
    return std::move(envelope).value();
}

}  // namespace pelora_lib
