#pragma once
// The SMTP transport of an account and the submission of one message over a new connection:
// connect (implicit TLS, or plain and STARTTLS required), AUTH, MAIL FROM, RCPT TO for each forward
// path in order, DATA, then QUIT and close, also after a refusal unless the connection broke.
//
//   KC_CO_TRY(auto t, smtp_transport_for_account(endpoint, user, password));
//   auto reply = co_await submit(t, envelope, wire_bytes);   // the server's final reply, or a ClientError

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "net/endpoint.hpp"
#include "smtp/connection.hpp"
#include "smtp/mailbox.hpp"

namespace kavrin_core::smtp {

enum class TlsMode { Implicit, StartTlsRequired, None };

struct SmtpTransport {
    std::string host;  // as stored
    std::uint16_t port = 0;
    TlsMode mode = TlsMode::Implicit;
    TlsConfig tls;  // its own configuration; none without TLS
    std::string user;
    std::string password;
    ClientOptions options;
};

// Fails (kind Tls) only when the TLS configuration cannot be built. Does not apply
// check_plain_allowed: every caller does that first.
Result<SmtpTransport> smtp_transport_for_account(const Endpoint& smtp, std::string user, std::string password,
                                                 ClientOptions options = {});

// SMTPUTF8 when an envelope address is not ASCII and BODY=8BITMIME when the message is not, each only
// when the server offers it (otherwise the client refuses before MAIL).
asio::awaitable<ClientResult<Reply>> submit(const SmtpTransport& transport, const Envelope& envelope,
                                            std::string_view message);

}  // namespace kavrin_core::smtp
