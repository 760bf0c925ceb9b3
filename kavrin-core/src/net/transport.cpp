/*
 * Opens outgoing connections in two steps that share no state: tcp_connect turns a host and port
 * into a connected socket, and tls_handshake takes that socket over and returns a verified TLS
 * stream. Each step races its network operations against one timer through first_of, where
 * alternative 0 is the operation and alternative 1 the timer. Failures come back as CoreError
 * values, network for the first step and tls for the second, after the socket has been closed.
 * Readers of either stream then use is_end_of_stream to tell an ended connection from a real
 * error.
 */
#include "net/transport.hpp"

#include <utility>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/async/strand.hpp"
#include "net/tls_config.hpp"

namespace kavrin_core::net {

namespace {

using async::first_of;
using asio::ip::tcp;
using async::use_tuple;
using ResolveChannel =
    asio::experimental::concurrent_channel<void(asio::error_code, tcp::resolver::results_type)>;

// Strips the brackets of a URL-style IPv6 literal: "[::1]" becomes "::1". The size test leaves
// "[]" as it is, so the result is empty only for an empty host. The view points into the caller's
// string.
std::string_view unbracketed(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// Both calls take an error code so that neither throws: shutdown fails on a socket that never
// connected, and that must not hide the failure being reported.
void close_quietly(TcpStream& sock) {
    asio::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
}

}  // namespace

asio::awaitable<Result<TcpStream>> tcp_connect(std::string host, std::uint16_t port,
                                               std::chrono::milliseconds timeout) {
    auto ex = co_await asio::this_coro::executor;
    // Created once, before resolution, so time spent in DNS or on a dead address is taken from the
    // later attempts: with 15 s in all, 10 s on the first address leaves 5 s for the rest.
    asio::steady_timer deadline(ex, timeout);
    const auto timed_out = [&] {
        return CoreError::network(fmt::format("connection to {}:{} timed out", host, port));
    };
    const auto cannot_connect = [&](std::string_view why) {
        return CoreError::network(fmt::format("cannot connect to {}:{}: {}", host, port, why));
    };

    std::vector<tcp::endpoint> addresses;
    if (const std::string_view literal = unbracketed(host); is_ip_literal(literal)) {
        addresses.emplace_back(asio::ip::make_address(std::string(literal)), port);
    } else {
        // The resolver cannot be cancelled: it reports into a channel, and only the wait races the deadline.
        auto channel = std::make_shared<ResolveChannel>(ex, 1);
        // The callback holds the channel and the resolver, so both outlive this coroutine when the
        // deadline wins. The channel has room for one result, so try_send works even if nobody is
        // receiving yet, and a late answer just stays there unread.
        auto resolver = std::make_shared<tcp::resolver>(ex);
        resolver->async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                [channel, resolver](asio::error_code ec, tcp::resolver::results_type results) {
                                    channel->try_send(ec, std::move(results));
                                });
        auto raced = co_await first_of(channel->async_receive(use_tuple), deadline.async_wait(use_tuple));
        if (raced.index() == 1) co_return timed_out();
        auto& resolved = std::get<0>(raced);
        if (std::get<0>(resolved)) co_return cannot_connect(std::get<0>(resolved).message());
        for (const auto& entry : std::get<1>(resolved)) addresses.push_back(entry.endpoint());
    }
    // Without this check an empty answer would skip the loop and report a failure with no reason.
    if (addresses.empty()) co_return cannot_connect("could not resolve to any address");

    std::string last_failure;
    for (const auto& address : addresses) {
        // A new socket for each address: async_connect opens it for that endpoint's protocol, so
        // IPv4 and IPv6 addresses can be mixed in one list.
        TcpStream sock(ex);
        auto raced = co_await first_of(sock.async_connect(address, use_tuple), deadline.async_wait(use_tuple));
        // The deadline belongs to the whole call, so its end stops the loop instead of moving on
        // to the next address.
        if (raced.index() == 1) {
            close_quietly(sock);
            co_return timed_out();
        }
        const asio::error_code ec = std::get<0>(std::get<0>(raced));
        if (!ec) {
            asio::error_code ignored;
            sock.set_option(tcp::no_delay(true), ignored);
            co_return std::move(sock);
        }
        // Overwritten by each attempt: when all of them fail, the caller sees the reason of the
        // last address only.
        last_failure = ec.message();
        close_quietly(sock);
    }
    co_return cannot_connect(last_failure);
}

asio::awaitable<Result<std::unique_ptr<TlsStream>>> tls_handshake(std::string host, TcpStream tcp,
                                                                  std::chrono::milliseconds timeout) {
    co_return co_await tls_handshake(std::move(host), std::move(tcp), timeout, shared_tls_config());
}

asio::awaitable<Result<std::unique_ptr<TlsStream>>> tls_handshake(std::string host, TcpStream tcp,
                                                                  std::chrono::milliseconds timeout,
                                                                  std::shared_ptr<asio::ssl::context> config) {
    // Decides how the certificate will be checked. A host that is neither an address nor a DNS
    // name is refused before any byte is sent.
    const bool ip = is_ip_literal(host);
    if (!ip && !is_valid_dns_name(host)) {
        close_quietly(tcp);
        co_return CoreError::tls(fmt::format("invalid TLS server name: {}", host));
    }
    // The stream owns the socket from here on, so later failure paths close it through
    // next_layer().
    auto tls = std::make_unique<TlsStream>(std::move(tcp), *config);
    SSL* ssl = tls->native_handle();
    bool named = false;
    // An address is matched against the certificate's IP entries and sends no SNI, which allows
    // DNS names only. A DNS name needs both calls: the first tells the server which certificate to
    // present, the second makes verification compare the name. Without the second, a valid chain
    // for some other host would pass. The flag refuses patterns such as "f*.example.com" but still
    // accepts "*.example.com".
    if (ip) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!named) {
        close_quietly(tls->next_layer());
        co_return CoreError::tls(fmt::format("invalid TLS server name: {}", host));
    }

    asio::steady_timer deadline(co_await asio::this_coro::executor, timeout);
    auto raced = co_await first_of(tls->async_handshake(asio::ssl::stream_base::client, use_tuple),
                                   deadline.async_wait(use_tuple));
    if (raced.index() == 1) {
        close_quietly(tls->next_layer());
        co_return CoreError::tls(fmt::format("TLS handshake with {} timed out", host));
    }
    const asio::error_code ec = std::get<0>(std::get<0>(raced));
    if (ec) {
        std::string text = tls_failure_text(ec, SSL_get_verify_result(ssl));
        close_quietly(tls->next_layer());
        co_return CoreError::tls(std::move(text));
    }
    co_return std::move(tls);
}

// eof is an orderly end, stream_truncated a TCP close without the TLS closing alert. Other errors,
// a connection reset among them, give false.
bool is_end_of_stream(const asio::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace kavrin_core::net
