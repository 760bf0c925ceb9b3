/*
 * Sends the read receipt a message asks for and then flags the message as answered. The message is
 * fetched first, and its own headers and flags decide whether a receipt is wanted, was already
 * sent or needs the address confirmed. Only then is the password read and the receipt submitted
 * over SMTP. Once it is out, trouble with the flag is answered as stored false and not as a
 * failure, which could invite a second receipt.
 */
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "answers/answer_json.hpp"
#include "commands/handlers.hpp"
#include "state/mail_session.hpp"
#include "compose/receipt.hpp"
#include "compose/sending.hpp"
#include "imap/client/flags.hpp"
#include "imap/client/messages.hpp"
#include "net/plain_rule.hpp"
#include "smtp/transport.hpp"

namespace pelora_lib::commands {

namespace kc = kavrin_core;

namespace {

// Steps of the submission; nothing has gone out when it fails before the submit.
asio::awaitable<kc::Status> submit_receipt(AppState& state, const AccountRecord& account, std::string password,
                                           const kc::MessageDetail& detail) {
    // An endpoint that fails this check stops the submission before an address is parsed or a
    // transport is set up.
    KC_CO_TRY_VOID(kc::net::check_plain_allowed(account.smtp));
    // The caller has checked this too, but the dereferences below depend on it.
    if (!detail.read_receipt_to) co_return kc::CoreError::parse("the message did not ask for a read receipt");
    const kc::Address sender = receipt_fields(account);
    auto to = kc::smtp::parse_mailbox(kc::text::trim(detail.read_receipt_to->email));
    if (!to)
        co_return kc::CoreError::smtp(
            fmt::format("invalid receipt address \"{}\": {}", detail.read_receipt_to->email, to.error().text));
    auto from = kc::smtp::parse_mailbox(kc::text::trim(sender.email));
    if (!from)
        co_return kc::CoreError::smtp(fmt::format("invalid sender address \"{}\": {}", sender.email, from.error().text));
    // The envelope gets exactly one recipient, the address that asked for the receipt, whoever
    // else the message went to.
    std::vector<kc::smtp::Mailbox> recipients;
    recipients.push_back(std::move(to).value());
    KC_CO_TRY(kc::smtp::Envelope envelope,
              error_text_of(kc::smtp::make_envelope(std::move(from).value(), std::move(recipients))));
    KC_CO_TRY(std::string bytes, kc::compose::build_read_receipt(detail, sender));
    KC_CO_TRY(kc::smtp::SmtpTransport transport,
              kc::smtp::smtp_transport_for_account(account.smtp, account.email, std::move(password),
                                                   smtp_settings(state).client));
    auto sent = co_await kc::smtp::submit(transport, envelope, bytes);
    if (!sent) co_return kc::smtp::smtp_error_text(sent.error());
    co_return kc::Status{};
}

// An absent confirmation gives false. A given one must name the requested address itself, ignoring
// ASCII case and surrounding blanks, so consent to one address does not cover another.
bool confirmed(const std::optional<std::string>& confirmed_address, const kc::Address& receipt_to) {
    return confirmed_address && kc::text::iequals_ascii(kc::text::trim(*confirmed_address), kc::text::trim(receipt_to.email));
}

Answer mdn_stored(bool stored) { return json_answer(mdn_stored_to_json(stored)); }

}  // namespace

asio::awaitable<Answer> send_read_receipt(CommandContext&, AppState& state, SendReadReceiptArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    auto detail = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::fetch_message_detail(s, args.folder, args.uid);
    });
    if (!detail.ok()) co_return fail(detail.error());
    if (!detail->read_receipt_to)
        co_return fail(command_error("badRequest", "The message did not ask for a read receipt"));
    // A repeated call ends here as a success and sends nothing.
    if (detail->flags.mdn_sent) co_return mdn_stored(true);
    // Either condition alone calls for confirmation: a bulk mailing needs it even when the receipt
    // address matches the sender, and so does a personal message whose receipt address does not.
    if ((!detail->read_receipt_matches_sender || detail->is_bulk) &&
        !confirmed(args.confirmed_address, *detail->read_receipt_to))
        co_return fail(command_error("badRequest",
                                     "The read receipt goes to an address other than the sender's, or the message is "
                                     "a bulk mailing: confirm the address first"));

    auto password = co_await read_password(state, account->email);
    if (!password.ok()) co_return fail(password.error());
    auto sent = co_await submit_receipt(state, *account, std::move(*password), *detail);
    if (!sent.ok()) co_return fail(command_error_from_core(std::move(sent).error()));

    auto marked = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::store_flags(s, args.folder, {args.uid}, {im::MessageFlag::MdnSent}, {});
    });
    if (!marked.ok()) {
        KC_LOG(Level::Warn, kLogTarget, "could not mark the read receipt as sent: {}: {}", marked.error().code,
               marked.error().message);
        co_return mdn_stored(false);
    }
    // The returned list is read as the flags that were not kept: MdnSent in it gives false, and an
    // empty list gives true.
    for (auto f : *marked)
        if (f == im::MessageFlag::MdnSent) co_return mdn_stored(false);
    co_return mdn_stored(true);
}

}  // namespace pelora_lib::commands
