#pragma once
// The process-wide TLS client configuration shared by every IMAP and ManageSieve handshake.

#include <memory>
#include <string>
#include <string_view>

#include <asio/error_code.hpp>
#include <asio/ssl/context.hpp>

namespace kavrin_core::net {

// Built on the first call (concurrent first callers wait), then read-only for the life of the process.
std::shared_ptr<asio::ssl::context> shared_tls_config();

// TLS 1.2 and 1.3, the library's default ciphers and groups, peer verification against the
// compiled-in roots only, no client certificate, no ALPN. A failure ends the process.
std::shared_ptr<asio::ssl::context> build_tls_client_config();

// What a TLS server name may be: an IP address literal or a DNS name (ASCII labels).
bool is_ip_literal(std::string_view host);
bool is_valid_dns_name(std::string_view host);

// The text of a failed handshake: OpenSSL's own words, with the hint about STARTTLS or plain when
// the peer's first bytes were not a TLS record. `verify_result` is SSL_get_verify_result().
std::string tls_failure_text(const asio::error_code& ec, long verify_result);

}  // namespace kavrin_core::net
