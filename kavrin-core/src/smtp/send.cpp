/*
 * Takes one message from its address lists to the server. Sender and recipients are checked before
 * anything is built, and the message is built before the transport is set up, so a bad address or
 * a failed build ends the call without a connection. Two forms of the message exist from then on:
 * the bytes as built, which are the answer, and the wire copy that is submitted.
 */
#include "smtp/send.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "compose/ids.hpp"
#include "compose/text.hpp"
#include "net/plain_rule.hpp"
#include "smtp/transport.hpp"

namespace kavrin_core::smtp {

Result<std::vector<Mailbox>> envelope_recipients(const compose::OutgoingMessage& m) {
    std::vector<Mailbox> out;
    std::unordered_set<std::string> seen;
    for (const auto* list : {&m.to, &m.cc, &m.bcc}) {
        for (const auto& a : *list) {
            const std::string_view email = text::trim(a.email);
            if (email.empty()) continue;
            // The lowercased form serves only as the key for duplicates; the mailbox keeps its own
            // spelling. A repeated address is skipped before it is parsed.
            if (!seen.insert(text::ascii_lowercase(email)).second) continue;
            auto parsed = parse_mailbox(email);
            if (!parsed)
                return CoreError::smtp(fmt::format("invalid recipient address \"{}\": {}", email, parsed.error().text));
            out.push_back(std::move(parsed).value());
        }
    }
    if (out.empty()) return CoreError::smtp("the message has no recipients");
    return out;
}

asio::awaitable<Result<std::string>> send_outgoing_message(Endpoint smtp, std::string user, std::string password,
                                                           Address sender, compose::OutgoingMessage message,
                                                           SendOptions options) {
    KC_CO_TRY_VOID(net::check_plain_allowed(smtp));
    // Has to run before the message is moved into the builder below, since it reads the address
    // lists.
    KC_CO_TRY(std::vector<Mailbox> recipients, envelope_recipients(message));
    auto from = parse_mailbox(text::trim(sender.email));
    if (!from)
        co_return CoreError::smtp(fmt::format("invalid sender address \"{}\": {}", sender.email, from.error().text));
    const std::string message_id = compose::new_message_id(sender.email);

    std::optional<Result<std::string>> built;
    if (options.blocking) {
        built.emplace(co_await compose::build_outgoing_message_on(options.blocking, sender, std::move(message),
                                                                  message_id, false, options.build));
    } else {
        // Without an executor the build blocks the calling coroutine's thread until it is done.
        built.emplace(compose::build_outgoing_message(sender, message, message_id, false, options.build));
    }
    KC_CO_TRY(std::string bytes, std::move(*built));

    // Bcc recipients still get the message, because the envelope below was filled from all three
    // lists; only the header that would reveal them is gone.
    std::string wire = compose::strip_header(bytes, "Bcc");
    KC_CO_TRY(SmtpTransport transport,
              smtp_transport_for_account(smtp, std::move(user), std::move(password), std::move(options.client)));
    auto envelope = make_envelope(std::move(from).value(), std::move(recipients));
    if (!envelope) co_return CoreError::smtp(envelope.error().text);
    auto sent = co_await submit(transport, *envelope, wire);
    // The reply's text is not passed on; success is answered with the built message.
    if (!sent) co_return smtp_error_text(sent.error());
    co_return std::move(bytes);
}

}  // namespace kavrin_core::smtp
