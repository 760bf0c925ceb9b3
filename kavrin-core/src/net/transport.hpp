#pragma once
// TCP and TLS with deadlines: the transport under every IMAP and ManageSieve connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include "base/result.hpp"

namespace kavrin_core::net {

using TcpStream = asio::ip::tcp::socket;
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

inline constexpr std::chrono::milliseconds kConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kTlsHandshakeTimeout{15'000};

// Resolves the host (an address literal is used directly) and tries each address in turn; one
// deadline covers resolution and every attempt. TCP_NODELAY is on for the result.
asio::awaitable<Result<TcpStream>> tcp_connect(std::string host, std::uint16_t port,
                                               std::chrono::milliseconds timeout = kConnectTimeout);

// Client handshake over the shared configuration: SNI for DNS names, the certificate checked
// against the host name or IP address. Consumes the TCP stream; it is closed on failure.
asio::awaitable<Result<std::unique_ptr<TlsStream>>> tls_handshake(
    std::string host, TcpStream tcp, std::chrono::milliseconds timeout = kTlsHandshakeTimeout);
// The same over a given configuration (tests use a fresh one to see what the compiled-in roots alone do).
asio::awaitable<Result<std::unique_ptr<TlsStream>>> tls_handshake(std::string host, TcpStream tcp,
                                                                  std::chrono::milliseconds timeout,
                                                                  std::shared_ptr<asio::ssl::context> config);

// Whether an error of a TLS read means the peer simply went away (a close without close_notify).
bool is_end_of_stream(const asio::error_code& ec);

}  // namespace kavrin_core::net
