/*
 * Turns an account's endpoint into transport settings and carries one message through an SMTP
 * session with them. submit() opens the connection, runs the dialogue and sends QUIT whether or
 * not the dialogue succeeded. Within the dialogue each step returns at its first error, so later
 * commands are not sent.
 */
#include "smtp/transport.hpp"

#include <fmt/format.h>

namespace kavrin_core::smtp {

namespace {

bool ascii_bytes(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

asio::awaitable<ClientResult<Reply>> dialogue(SmtpConnection& c, const SmtpTransport& t, const Envelope& envelope,
                                              std::string_view message) {
    if (t.mode == TlsMode::StartTlsRequired) KC_CO_TRY_VOID(co_await smtp_starttls(c, t.tls));
    // Follows the STARTTLS step, so where that is required the password is sent only after it has
    // succeeded.
    KC_CO_TRY_VOID(co_await smtp_authenticate(c, t.user, t.password));
    // One non-ASCII address, sender or recipient, is enough to need SMTPUTF8 for the whole
    // transaction.
    bool utf8 = !envelope.from.is_ascii();
    for (const auto& to : envelope.to) utf8 = utf8 || !to.is_ascii();
    if (utf8 && !c.extensions.smtputf8)
        co_return client_error("Envelope contains non-ascii chars but server does not support SMTPUTF8");
    // Looks at the message bytes alone; the envelope's addresses have no say in BODY=8BITMIME.
    // Both extension checks come before MAIL FROM, so a refusal leaves no transaction begun.
    const bool eight_bit = !ascii_bytes(message);
    if (eight_bit && !c.extensions.eight_bit_mime)
        co_return client_error("Message contains non-ascii chars but server does not support 8BITMIME");
    std::string mail = fmt::format("MAIL FROM:<{}>", envelope.from.text());
    if (eight_bit) mail += " BODY=8BITMIME";
    if (utf8) mail += " SMTPUTF8";
    KC_CO_TRY_VOID(co_await smtp_command(c, mail));
    // A recipient whose command fails ends the dialogue before the data, so the message then goes
    // to nobody, not to the recipients already accepted.
    for (const auto& to : envelope.to) KC_CO_TRY_VOID(co_await smtp_command(c, fmt::format("RCPT TO:<{}>", to.text())));
    co_return co_await smtp_data(c, message);
}

}  // namespace

Result<SmtpTransport> smtp_transport_for_account(const Endpoint& smtp, std::string user, std::string password,
                                                 ClientOptions options) {
    SmtpTransport t;
    t.host = smtp.host;
    t.port = smtp.port;
    t.user = std::move(user);
    t.password = std::move(password);
    switch (smtp.security) {
        case Security::Tls: t.mode = TlsMode::Implicit; break;
        case Security::StartTls: t.mode = TlsMode::StartTlsRequired; break;
        case Security::Plain: t.mode = TlsMode::None; break;
    }
    if (t.mode != TlsMode::None) {
        t.tls = fresh_tls_config(options);
        if (!t.tls) return smtp_error_text(ClientError{ClientErrorKind::Tls, std::nullopt, "cannot build the TLS configuration"});
    }
    // Moved last, because the TLS configuration above is built from the same options.
    t.options = std::move(options);
    return t;
}

asio::awaitable<ClientResult<Reply>> submit(const SmtpTransport& t, const Envelope& envelope, std::string_view message) {
    KC_CO_TRY(SmtpConnection c, co_await smtp_open(t.host, t.port, t.mode == TlsMode::Implicit, t.tls, t.options));
    auto reply = co_await dialogue(c, t, envelope, message);
    co_await smtp_quit(c);
    co_return reply;
}

}  // namespace kavrin_core::smtp
