/*
 * Carries commands and replies over a plain or TLS socket, one exchange at a time. A command
 * passes through sieve_command_timed to write_and_read, which writes it and then lets the reader
 * and the socket take turns until a response is complete. The session's input and reader are
 * shared by all of this, so commands must not overlap. Once unusable is set, sieve_command_timed
 * refuses further commands.
 */
#include "sieve/client/session.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/async/strand.hpp"
#include "base/text.hpp"

namespace kavrin_core::sieve {

namespace {

using namespace asio::experimental::awaitable_operators;
using async::use_tuple;

// Owns the bytes, so they outlive the asynchronous write, and wipes them before waiting for the
// reply, whether or not the write succeeded.
asio::awaitable<Result<SieveResponse>> write_and_read(SieveSession& s, std::string bytes) {
    Status written = co_await sieve_socket_write(s, bytes);
    wipe(bytes);
    if (!written) co_return std::move(written).error();
    co_return co_await sieve_read_response(s);
}

}  // namespace

net::TlsStream* SieveStream::tls() noexcept {
    auto* p = std::get_if<1>(&s_);
    return p ? p->get() : nullptr;
}

// Under TLS this is the socket below the TLS layer, so close() works the same way for both kinds.
net::TcpStream& SieveStream::tcp() noexcept {
    if (auto* p = plain()) return *p;
    return std::get<1>(s_)->next_layer();
}

// Valid only while the stream is plain; std::get throws if it already holds TLS. The stream keeps
// a moved-from socket.
net::TcpStream SieveStream::take_plain() { return std::move(std::get<0>(s_)); }

// Closes only the socket and sends no TLS close-notify. Errors are ignored because the peer may be
// gone already, and a second call does nothing.
void SieveStream::close() noexcept {
    asio::error_code ignored;
    auto& sock = tcp();
    if (sock.is_open()) {
        sock.shutdown(net::TcpStream::shutdown_both, ignored);
        sock.close(ignored);
    }
}

SieveSession sieve_buffered_stream(SieveStream stream, std::string host, SieveTimeouts timeouts) {
    return SieveSession(std::move(stream), std::move(host), timeouts);
}

// The bytes are only viewed, so the caller must keep them alive until the write completes.
asio::awaitable<Status> sieve_socket_write(SieveSession& s, std::string_view bytes) {
    const auto buf = asio::buffer(bytes.data(), bytes.size());
    asio::error_code ec;
    std::size_t n = 0;
    if (auto* tls = s.stream.tls()) std::tie(ec, n) = co_await asio::async_write(*tls, buf, use_tuple);
    else std::tie(ec, n) = co_await asio::async_write(*s.stream.plain(), buf, use_tuple);
    if (!ec && n != bytes.size()) ec = asio::error::broken_pipe;
    if (ec) co_return CoreError::network(fmt::format("write failed: {}", ec.message()));
    co_return Status{};
}

asio::awaitable<Status> sieve_socket_read(SieveSession& s) {
    const std::span<char> room = s.input.prepare(kSieveReadChunk);
    const auto buf = asio::buffer(room.data(), room.size());
    asio::error_code ec;
    std::size_t n = 0;
    if (auto* tls = s.stream.tls()) std::tie(ec, n) = co_await tls->async_read_some(buf, use_tuple);
    else std::tie(ec, n) = co_await s.stream.plain()->async_read_some(buf, use_tuple);
    // Even a failed read must end in a commit: zero bytes hands the unused room back to the input.
    if (ec || n == 0) {
        (void)s.input.commit(0);
        if (!ec || net::is_end_of_stream(ec)) co_return CoreError::network("the server closed the connection");
        co_return CoreError::network(fmt::format("read failed: {}", ec.message()));
    }
    co_return s.input.commit(n);
}

asio::awaitable<Result<SieveResponse>> sieve_read_response(SieveSession& s) {
    for (;;) {
        // The reader is asked before the socket, since one read may have brought several
        // responses; waiting for more bytes first could hang with a full response in the buffer.
        KC_CO_TRY(auto got, s.reader.next(s.input));
        if (got) co_return std::move(*got);
        KC_CO_TRY_VOID(co_await sieve_socket_read(s));
    }
}

asio::awaitable<Result<SieveResponse>> sieve_command_timed(SieveSession& s, std::string bytes) {
    // The refused command is wiped as well, since it may hold a password.
    if (s.unusable) {
        wipe(bytes);
        co_return CoreError::network(fmt::format("the connection to {} is no longer usable", s.host));
    }
    // One deadline covers both the write and the reply.
    asio::steady_timer deadline(co_await asio::this_coro::executor, s.timeouts.command);
    auto raced = co_await async::first_of(write_and_read(s, std::move(bytes)), deadline.async_wait(use_tuple));
    if (raced.index() == 1) {
        s.unusable = true;
        // The timer's own error code tells the cases apart: set when the wait was cancelled, clear
        // when the time ran out. Either way a late reply could be taken for that of the next
        // command, hence the flag above.
        if (std::get<0>(std::get<1>(raced)))
            co_return CoreError::network(fmt::format("the operation on {} was cancelled", s.host));
        co_return CoreError::network(sieve_timeout_text(s.host, s.timeouts.command));
    }
    auto& result = std::get<0>(raced);
    if (!result) {
        s.unusable = true;
        co_return std::move(result).error();
    }
    // A BYE is still returned as a response, but no command may follow it.
    if (result->status == SieveStatus::Bye) s.unusable = true;
    co_return std::move(result);
}

asio::awaitable<Result<SieveResponse>> sieve_simple_command(SieveSession& s, std::string bytes) {
    KC_CO_TRY(SieveResponse r, co_await sieve_command_timed(s, std::move(bytes)));
    if (r.status == SieveStatus::Ok) co_return std::move(r);
    co_return sieve_reply_error(s, r);
}

// BYE is tested first, so it is a network error whatever code it carries. A reply without a code
// matches none of the names and becomes a protocol error.
CoreError sieve_reply_error(const SieveSession& s, const SieveResponse& r) {
    if (r.status == SieveStatus::Bye)
        return CoreError::network(
            fmt::format("{}: {}", s.host, text::shorten_text(r.text, "the server ended the session")));
    std::string text = text::shorten_text(r.text, "the server refused the command");
    if (r.code == "ENCRYPT-NEEDED") return CoreError::tls(std::move(text));
    if (r.code == "NONEXISTENT") return CoreError::not_found(std::move(text));
    return CoreError::protocol(std::move(text));
}

std::string sieve_timeout_text(std::string_view host, std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return fmt::format("{} did not answer within {} s", host, ms / 1000);
    // For 1500 ms "1.500" is cut to "1.5". Whole seconds returned above, so a non-zero digit stops
    // the loop before the point.
    std::string seconds = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
    while (seconds.back() == '0') seconds.pop_back();
    return fmt::format("{} did not answer within {} s", host, seconds);
}

void wipe(std::string& secret) noexcept {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not
    // read again.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace kavrin_core::sieve
