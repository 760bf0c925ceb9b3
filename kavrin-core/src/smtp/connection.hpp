#pragma once
// One SMTP connection and the low-level steps on it: connect (greeting and EHLO), STARTTLS with
// EHLO again, AUTH, one command with its reply, DATA, QUIT, abort. Every wait has a limit: the
// connect per resolved address, each read and each written chunk, and the reply to the final ".".
// Owned by one task at a time, which runs on a strand (the waits race timers).
//
//   ClientOptions o;                                  // limits, client name, TLS configuration
//   auto c = co_await smtp_open(host, port, /*implicit_tls=*/false, tls_config, o);
//   co_await smtp_starttls(*c, tls_config);           // refuses bytes that came with the 220
//   co_await smtp_authenticate(*c, user, password);   // nothing of it is logged
//   co_await smtp_command(*c, "NOOP");                // one line, its reply (negative ones as errors)
//   co_await smtp_quit(*c);                           // QUIT, its reply ignored, closed

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>

#include "net/transport.hpp"
#include "smtp/ehlo.hpp"
#include "smtp/error.hpp"
#include "smtp/reply.hpp"

namespace kavrin_core::smtp {

using TlsConfig = std::shared_ptr<asio::ssl::context>;

struct Timeouts {
    std::chrono::milliseconds connect{60'000};        // each resolved address (and the resolution)
    std::chrono::milliseconds tls_handshake{60'000};
    std::chrono::milliseconds read{60'000};           // each wait for reply data
    std::chrono::milliseconds write{60'000};          // each chunk written
    std::chrono::milliseconds final_reply{600'000};   // the reply to the final "." (RFC 5321 4.5.3.2.6)
};

struct ClientOptions {
    Timeouts timeouts{};
    std::optional<std::string> client_name;  // none: client_name()
    // A fresh configuration for each transport; tests give one that trusts the harness's CA.
    std::function<TlsConfig()> tls_config;   // empty: net::build_tls_client_config
    ReplyLimits limits{};
};

// The computer's DNS host name, or "[127.0.0.1]" when it cannot be read or is no valid name.
std::string client_name();
// The EHLO argument of these options.
std::string client_name(const ClientOptions& options);
TlsConfig fresh_tls_config(const ClientOptions& options);

class SmtpStream {
public:
    explicit SmtpStream(net::TcpStream tcp) : s_(std::move(tcp)) {}
    explicit SmtpStream(std::unique_ptr<net::TlsStream> tls) : s_(std::move(tls)) {}
    bool is_tls() const noexcept { return s_.index() == 1; }
    net::TcpStream* plain() noexcept { return std::get_if<0>(&s_); }
    net::TlsStream* tls() noexcept {
        auto* p = std::get_if<1>(&s_);
        return p ? p->get() : nullptr;
    }
    net::TcpStream take_plain();
    void close() noexcept;

private:
    std::variant<net::TcpStream, std::unique_ptr<net::TlsStream>> s_;
};

struct SmtpConnection {
    std::string host;  // as the endpoint names it
    SmtpStream stream;
    ReplyReader reader;
    ClientOptions options;
    Extensions extensions;  // of the last EHLO
    Reply last_ehlo;
    bool broken = false;    // a failed read or write, or a reply that could not be read
    bool closed = false;

    SmtpConnection(std::string h, SmtpStream s, ClientOptions o)
        : host(std::move(h)), stream(std::move(s)), reader(o.limits), options(std::move(o)) {}
};

// Connects (implicit TLS when asked, with this configuration), reads the greeting and sends EHLO.
asio::awaitable<ClientResult<SmtpConnection>> smtp_open(std::string host, std::uint16_t port, bool implicit_tls,
                                                        TlsConfig tls_config, ClientOptions options);

// EHLO with the client name; the extensions are kept in the connection.
asio::awaitable<ClientResult<Reply>> smtp_ehlo(SmtpConnection& c);

// STARTTLS, the handshake and EHLO again. "STARTTLS is not supported on this server" when the last
// EHLO did not offer it.
asio::awaitable<ClientStatus> smtp_starttls(SmtpConnection& c, TlsConfig tls_config);

// AUTH with the first of PLAIN and LOGIN the server offers.
asio::awaitable<ClientStatus> smtp_authenticate(SmtpConnection& c, std::string user, std::string password);

// One command line (no CR, LF or NUL in it) and its reply; 4xx and 5xx replies are errors.
asio::awaitable<ClientResult<Reply>> smtp_command(SmtpConnection& c, std::string line);

// DATA, the message with dot-stuffing and the final ".", and the reply to it.
asio::awaitable<ClientResult<Reply>> smtp_data(SmtpConnection& c, std::string_view message);

// QUIT (skipped on a broken connection), its reply read and ignored, then closed.
asio::awaitable<void> smtp_quit(SmtpConnection& c);

// Closes without a word.
void smtp_abort(SmtpConnection& c) noexcept;

}  // namespace kavrin_core::smtp
