#pragma once
// From an account's IMAP endpoint to a logged-in ManageSieve session: TCP, the greeting and its
// capabilities, STARTTLS (required unless the endpoint is plain to this machine), the capabilities
// again over TLS (nothing learnt before TLS is kept), then AUTHENTICATE "PLAIN" with the initial
// response. A failure drops the connection without LOGOUT. The password travels in the one
// AUTHENTICATE line only and is never logged.

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "net/endpoint.hpp"
#include "sieve/client/session.hpp"

namespace kavrin_core::sieve {

inline constexpr std::uint16_t kDefaultSievePort = 4190;

// The port setting (the text of the port variable, if set and valid Unicode): trimmed, one leading
// "+", then digits, 1 to 65535; anything else is the default port.
std::uint16_t sieve_port_from_setting(std::optional<std::string_view> setting);
// Same host as the IMAP endpoint; "plain" stays plain, everything else is "starttls".
Endpoint sieve_endpoint(const Endpoint& imap, std::optional<std::string_view> port_setting);

SieveCapabilities parse_sieve_capabilities(const std::vector<SieveLine>& lines);
bool has_sieve_include(const SieveCapabilities& caps);

asio::awaitable<Result<SieveSession>> sieve_connect(Endpoint endpoint, std::string user, std::string password,
                                                    SieveTimeouts timeouts = {});

// The steps of sieve_connect.
asio::awaitable<Status> sieve_open_greeting(SieveSession& s);
asio::awaitable<Result<std::unique_ptr<net::TlsStream>>> sieve_tls_handshake(net::TcpStream tcp, std::string host,
                                                                           std::chrono::milliseconds limit);
asio::awaitable<Status> sieve_read_capabilities(SieveSession& s);

}  // namespace kavrin_core::sieve
